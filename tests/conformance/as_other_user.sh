#!/usr/bin/env bash
# Runs a native test program as a user other than root (nobody), where the read-only
# and attribute cases mean what they mean for most users.
#   as_other_user.sh PROGRAM [ARGS...]
set -euo pipefail
if [ "$(id -u)" = 0 ]; then
  exec setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/tmp TMPDIR=/tmp "$@"
fi
exec "$@"
