#!/usr/bin/env bash
# Runs a native test program as a user other than root (nobody), where the read-only
# and attribute cases mean what they mean for most users. The program and the
# libraries beside it are copied where that user can read them: the build folder may
# be closed to others.
#   as_other_user.sh PROGRAM [ARGS...]
set -uo pipefail
program=$(readlink -f "$1"); shift
if [ "$(id -u)" != 0 ]; then
  exec "$program" "$@"
fi
home=$(mktemp -d /tmp/viv-other-user-XXXXXX)
mkdir -p "$home/bin"
cp "$program" "$(dirname "$program")"/*.so "$home/bin/"
chown -R 65534:65534 "$home"
chmod 755 "$home"
setpriv --reuid=65534 --regid=65534 --clear-groups \
  env HOME="$home" TMPDIR="$home" "$home/bin/$(basename "$program")" "$@" </dev/null
status=$?
rm -rf "$home"
exit $status
