#!/usr/bin/env bash
# Makes a sample update bundle that holds every kind of update file, for the
# demo and for trying ais-bundle: a modem image newer than the simulated
# modem's firmware, a modem configuration of console lines, a newer wireless
# image, a plain "net.cfg" and a protected wireless configuration file.
# The images are random bytes behind the header the simulated devices read
# their version from ("AISIMG <version>").
#
# Usage: scripts/make-sample-bundle.sh BUILD_DIR OUT_DIR
set -euo pipefail

build="$1"
out="$2"
bundle_tool="$build/bundle/ais-bundle"

files="$out/UpdateFiles"
rm -rf "$files"
mkdir -p "$files/modem_firmware" "$files/modem_cfg" "$files/wireless_firmware" "$files/wireless_cfg"

image() { # VERSION SIZE_KIB FILE
  { printf 'AISIMG %s\n' "$1"; head -c "$(($2 * 1024))" /dev/urandom; } > "$3"
}
image 140201.01.02.04 192 "$files/modem_firmware/140201_01_02_04.img"
image 180300.01.00.01 64 "$files/wireless_firmware/180300_01_00_01.img"

cat > "$files/modem_cfg/transceiver.txt" <<'SETTINGS'
Settings of the sample transceiver: every line holding a console command is sent.

nvseti "TXPOWER",2,48,1,128
nvsets "CALLSIGN","MBCD7",16,0,64
nvsets "SHIPNAME","SEA BREEZE",16,0,64
SETTINGS

printf 'ip=192.168.1.20\nmask=255.255.255.0\n' > "$files/wireless_cfg/net.cfg"
plain="$(mktemp)"
trap 'rm -f "$plain"' EXIT
printf 'ssid=harbour\nchannel=6\n' > "$plain"
"$bundle_tool" protect "$plain" "$files/wireless_cfg/wifi.cfg" --header "sample wireless settings v1" > /dev/null

echo "Sample bundle in $files"
