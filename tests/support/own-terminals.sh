#!/bin/sh
# Runs one test program with pseudo-terminals of its own. Test programs run
# side by side, and a terminal's number is handed out again as soon as its
# simulator closes it: a dialog that scans a port list naming a simulator that
# has just gone would open, and lock, a terminal that another program's case
# has just been given. In a mount namespace with its own instance of /dev/pts
# the numbers of one program are never another's. That needs root (as in CI);
# elsewhere the program shares the machine's terminals, as before.
if [ "$(id -u)" = 0 ] && command -v unshare >/dev/null 2>&1 \
  && unshare --mount true 2>/dev/null; then
  exec unshare --mount sh -c '
    if mount -t devpts -o newinstance,ptmxmode=0666,mode=0620 devpts /dev/pts 2>/dev/null; then
      mount --bind /dev/pts/ptmx /dev/ptmx 2>/dev/null || umount /dev/pts
    fi
    exec "$@"' own-terminals "$@"
fi
exec "$@"
