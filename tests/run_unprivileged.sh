#!/usr/bin/env bash
# Runs a Win32 test program under Wine as an unprivileged user, with the program's
# folder copied where that user can read it. As root, Wine opens read-only files for
# writing, so the read-only cases prove something only this way.
#   run_unprivileged.sh PROGRAM.exe [ARGS...]
set -uo pipefail
exe=$(readlink -f "$1"); shift
bin=$(dirname "$exe")
home=$(mktemp -d /tmp/viv-unpriv-XXXXXX)
mkdir -p "$home/bin"
cp "$exe" "$bin"/*.dll "$home/bin/"
export VIV_UNPRIVILEGED=1
if [ "$(id -u)" = 0 ]; then
  chown -R 65534:65534 "$home"
  chmod 755 "$home"
  as_user() {
    setpriv --reuid=65534 --regid=65534 --clear-groups \
      env -i HOME="$home" WINEPREFIX="$home/wine" WINEARCH=win32 WINEDEBUG=-all \
      PATH=/usr/bin:/bin VIV_UNPRIVILEGED=1 "$@"
  }
else
  as_user() { env HOME="$home" WINEPREFIX="$home/wine" WINEARCH=win32 WINEDEBUG=-all "$@"; }
fi
as_user wineboot -i >/dev/null 2>&1
cd "$home/bin"
as_user wine "./$(basename "$exe")" "$@" </dev/null
status=$?
as_user wineserver -k >/dev/null 2>&1
rm -rf "$home"
exit $status
