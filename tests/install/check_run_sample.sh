#!/usr/bin/env bash
# scripts/run-sample.sh as an ordinary user, and the README's "cmptool in three
# commands" as written there. With every package the demo needs present, the script
# goes straight to building cmptool alone, touching no lock and asking for no root, and
# shows the sample through its readers: the TIFF's fields, qpdf's verdict whole, the
# PNG's own depth (1-bit), the CALS file's size. With one missing, it stops before
# building and names the apt-get line to run as root. dpkg-query and cmake are
# stand-ins on PATH: dpkg-query says what the case needs; cmake records its calls, and
# its build puts this build's cmptool and modules where the release build puts them.
#
#   check_run_sample.sh SOURCE_DIR CMPTOOL
set -euo pipefail
source_dir=$(readlink -f "$1")
tool=$(readlink -f "$2")
work=$(mktemp -d /tmp/viv-run-sample-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_run_sample: $*" >&2; exit 1; }
mkdir -p "$work/bin" "$work/tool" "$work/tree/scripts"
# What the other user runs or reads is copied where that user can, wherever the
# checkout and the build lie.
tree="$work/tree"
cp "$source_dir/scripts/run-sample.sh" "$source_dir/scripts/install-deps.sh" "$tree/scripts/"
cp -r "$source_dir/samples" "$source_dir/README.md" "$tree/"
cp "$tool" "$(dirname "$tool")"/*.so "$work/tool/"
# Reports every package installed but the one named in MISSING_PACKAGE.
cat >"$work/bin/dpkg-query" <<'SCRIPT'
#!/bin/sh
for name; do :; done
if [ "$name" = "$MISSING_PACKAGE" ]; then echo not-installed; else echo installed; fi
SCRIPT
# Records every call; a build puts the tool where the release build would.
cat >"$work/bin/cmake" <<'SCRIPT'
#!/bin/sh
echo "cmake $*" >>"$CALLS"
case "$1" in
  --build) mkdir -p build/release/bin && cp "$TOOL_DIR"/* build/release/bin/ ;;
esac
SCRIPT
chmod -R a+rX "$work"
chmod 755 "$work"/bin/*
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$tree"
fi

as_user() {
  local run=(env -i HOME="$work" PATH="$work/bin:/usr/bin:/bin" CALLS="$work/calls" TOOL_DIR="$work/tool" "$@")
  if [ "$(id -u)" = 0 ]; then
    setpriv --reuid=65534 --regid=65534 --clear-groups "${run[@]}"
  else
    "${run[@]}"
  fi
}
run_sample() {
  rm -f "$work/calls"
  touch "$work/calls" && chmod 666 "$work/calls"
  as_user MISSING_PACKAGE="$1" bash "$tree/scripts/run-sample.sh"
}
has_line() { grep -qxF -- "$1" <<<"$output" || fail "no line '$1' in: $output"; }
has_match() { grep -qE -- "$1" <<<"$output" || fail "no line matching '$1' in: $output"; }

set +e
output=$(run_sample "" 2>&1); status=$?
set -e
[ "$status" = 0 ] || fail "with every package present: exit $status: $output"
grep -q "^cmake --preset release" "$work/calls" || fail "not configured: $(cat "$work/calls")"
grep -qE "^cmake --build --preset release( -j [0-9]+)? --target cmptool$" "$work/calls" \
  || fail "the build is not of cmptool alone: $(cat "$work/calls")"
has_match "^width: [0-9]+$"
has_line "TIFF: Compression Scheme: CCITT Group 4"
has_line "PDF: No syntax or stream encoding errors found; the file may still contain errors that qpdf cannot detect"
has_match "^PNG: PNG [0-9]+x[0-9]+, 1-bit, 2 colours$"
has_match "^CALS: Size is [0-9]+, [0-9]+$"
# Every reader's line is whole: none ends where a sentence goes on.
if grep -E "^(TIFF|PDF|PNG|CALS): .*(contain|the|a|of|and)$" <<<"$output"; then
  fail "a line cut short above"
fi
for name in sample.tif sample.pdf sample.png sample.cal; do
  [ -s "$tree/build/sample/$name" ] || fail "$name was not written"
done
echo "every package present: cmptool alone built, the sample shown, as $( [ "$(id -u)" = 0 ] && echo nobody || id -un)"

set +e
output=$(run_sample libtiff-tools 2>&1); status=$?
set -e
[ "$status" = 1 ] || fail "with a package missing: exit $status: $output"
[ ! -s "$work/calls" ] || fail "with a package missing, the build started"
grep -q "not installed: libtiff-tools$" <<<"$output" || fail "the missing package is not named: $output"
has_line "    apt-get install --no-install-recommends libtiff-tools"
! grep -q "install-deps" <<<"$output" || fail "a script of the checkout is offered to run as root: $output"
echo "a package missing: stopped, naming it and the apt-get line to run as root"

# The README's three commands, word for word, in a folder holding the sample, with
# cmptool on PATH: each runs, and what they write is read by readers of its own.
commands=$(sed -n '/^## cmptool in three commands$/,/^## /p' "$source_dir/README.md" \
             | sed -nE 's/^    (cmptool [^ ].*)$/\1/p' | sed -E 's/ {2,}.*$//')
[ "$(wc -l <<<"$commands")" = 3 ] || fail "not three commands in the README: $commands"
three="$work/three"
mkdir -p "$three"
cp -r "$source_dir/samples" "$three/"
chmod -R a+rX "$three"
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$three"
fi
while read -r command; do
  set +e
  output=$(cd "$three" && as_user PATH="$work/tool:/usr/bin:/bin" bash -c "$command" 2>&1 </dev/null); status=$?
  set -e
  [ "$status" = 0 ] || fail "'$command' as the README writes it: exit $status: $output"
  echo "$command: done"
done <<<"$commands"
pdfs=$(find "$three" -name '*.pdf' -not -path "$three/samples/*")
tiffs=$(find "$three" -name '*.tif' -not -path "$three/samples/*")
[ -n "$pdfs" ] && [ -n "$tiffs" ] || fail "the three commands wrote no PDF or no TIFF: $(ls -R "$three")"
for pdf in $pdfs; do qpdf --check "$pdf" >/dev/null || fail "qpdf refuses $pdf"; done
for tiff in $tiffs; do
  tiffinfo "$tiff" 2>/dev/null | grep -q "CCITT Group 4" || fail "tiffinfo: $tiff is no Group 4 TIFF"
done
echo "the README's three commands work as written on the sample"
