#!/bin/sh
# Runs a command (udevadm test) with the system's udev rules and the rule under
# test, where nothing it writes reaches the machine: in a mount namespace of
# its own (as root; a normal user gets one in a user namespace), /run and /dev
# are empty file systems, /etc's rules are hidden (an installed copy of the
# rule would win over the one tested) and the rule lies in /run/udev/rules.d.
# umockdev's preload (AIS_PRELOAD) is put back for the command alone: the
# mounts must meet the real /dev. Exits 77 where no namespace can be had.
#
# Usage: udev-sandbox.sh RULE COMMAND...
rule="$1"
shift
namespace="--mount"
[ "$(id -u)" = 0 ] || namespace="--user --map-root-user --mount"
# shellcheck disable=SC2086
if ! unshare $namespace true 2>/dev/null; then
  echo "udev-sandbox: no mount namespace can be had here" >&2
  exit 77
fi
# shellcheck disable=SC2086
exec unshare $namespace sh -eu -c '
  rule="$1"
  shift
  mount -t tmpfs ais-udev-run /run
  mkdir -p /run/udev/rules.d
  cp "$rule" /run/udev/rules.d/
  if [ -d /etc/udev/rules.d ]; then
    mount -t tmpfs ais-udev-etc /etc/udev/rules.d
  fi
  touch /run/null
  mount --bind /dev/null /run/null
  mount -t tmpfs ais-udev-dev /dev
  touch /dev/null
  mount --bind /run/null /dev/null
  exec env LD_PRELOAD="$AIS_PRELOAD" "$@"' udev-sandbox "$rule" "$@"
