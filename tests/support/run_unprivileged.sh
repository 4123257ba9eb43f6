#!/bin/sh
# Runs a test binary as "nobody" when started as root, since root ignores the file permissions that
# some tests are about; as anyone else it runs the binary as is. Temporary folders go to /tmp, which
# that user can write.
set -e
if [ "$(id -u)" -eq 0 ]; then
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups env TMPDIR=/tmp HOME=/tmp "$@"
fi
exec "$@"
