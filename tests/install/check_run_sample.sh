#!/usr/bin/env bash
# scripts/run-sample.sh as an ordinary user: with every package the demo needs present
# it goes straight to the build, touching no lock and asking for no root; with one
# missing it stops before building and names the one command to run as root.
# dpkg-query and cmake are stand-ins on PATH that say what the case needs and record
# that they were called.
#
#   check_run_sample.sh SOURCE_DIR
set -euo pipefail
source_dir=$(readlink -f "$1")
work=$(mktemp -d /tmp/viv-run-sample-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_run_sample: $*" >&2; exit 1; }
mkdir -p "$work/bin" "$work/tree/scripts"
# The scripts run from a copy that the other user can read, wherever the checkout lies.
tree="$work/tree"
cp "$source_dir/scripts/run-sample.sh" "$source_dir/scripts/install-deps.sh" "$tree/scripts/"
# Reports every package installed but the one named in MISSING_PACKAGE.
cat >"$work/bin/dpkg-query" <<'SCRIPT'
#!/bin/sh
for name; do :; done
if [ "$name" = "$MISSING_PACKAGE" ]; then echo not-installed; else echo installed; fi
SCRIPT
# Records that the build began and stops the script there.
cat >"$work/bin/cmake" <<'SCRIPT'
#!/bin/sh
echo "cmake $*" >>"$CALLS"
exit 3
SCRIPT
chmod -R a+rX "$work"
chmod 777 "$work"
chmod 755 "$work"/bin/*

run_as_user() {
  local missing=$1
  rm -f "$work/calls"
  touch "$work/calls" && chmod 666 "$work/calls"
  local run=(env -i HOME="$work" PATH="$work/bin:/usr/bin:/bin" CALLS="$work/calls"
             MISSING_PACKAGE="$missing" bash "$tree/scripts/run-sample.sh")
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}"
  else
    "${run[@]}"
  fi
}

set +e
output=$(run_as_user "" 2>&1); status=$?
set -e
[ "$status" = 3 ] || fail "with every package present: exit $status, not the build's: $output"
grep -q "^cmake --preset release" "$work/calls" || fail "the build did not start: $output"
echo "every package present: straight to the build, as $( [ "$(id -u)" = 0 ] && echo nobody || id -un)"

set +e
output=$(run_as_user libtiff-tools 2>&1); status=$?
set -e
[ "$status" = 1 ] || fail "with a package missing: exit $status: $output"
[ ! -s "$work/calls" ] || fail "with a package missing, the build started"
grep -q "missing: libtiff-tools$" <<<"$output" || fail "the missing package is not named: $output"
grep -qx "    bash $tree/scripts/install-deps.sh --demo" <<<"$output" \
  || fail "no command to run as root: $output"
echo "a package missing: stopped, naming it and the command to run as root"
