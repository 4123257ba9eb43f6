#!/bin/sh
# SPDX-License-Identifier: MIT
# Runs a test binary as "nobody" when started as root, since root ignores the file permissions that
# some tests are about; as anyone else it runs the binary as is. Temporary folders go to /tmp, which
# that user can write. When nobody cannot reach the build tree (a checkout under /root, say), the
# binary is copied to /tmp first: the tests run this way read no other file of the tree.
set -eu
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi

as_nobody() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups env TMPDIR=/tmp HOME=/tmp "$@"
}

binary=$1
shift
if as_nobody test -x "$binary"; then
  exec setpriv --reuid=nobody --regid=nogroup --clear-groups env TMPDIR=/tmp HOME=/tmp "$binary" "$@"
fi

copy_dir=$(mktemp -d /tmp/vopplet-unprivileged.XXXXXX)
trap 'rm -rf "$copy_dir"' EXIT
cp "$binary" "$copy_dir/"
chmod 755 "$copy_dir" "$copy_dir/$(basename "$binary")"
status=0
as_nobody "$copy_dir/$(basename "$binary")" "$@" || status=$?
exit "$status"
