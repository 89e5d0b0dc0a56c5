#!/usr/bin/env bash
# Tries the manager without a register: builds everything, then starts
# Mendrik in a temporary host (every host folder redirected) that has
#  - a made-up device tree with one register on pseudo-terminals: its control
#    port (interface 0, ruvo-usbcom0) and the service's channel port
#    (interface 2, ruvo-usbcom2), plus one built-in port ttyS0;
#  - the simulated driver installed in the program folder, with a register
#    answering on the control port (model, serial number, OFD settings,
#    unsent documents); the automation wrapper is not registered, so the
#    manager installs and registers it from its Com sub-folder at start;
#  - "Brivane -e" serving the channel port, so that port shows "Занят" and
#    "1. Определить порты" names the program that holds it.
# Without a display it runs under xvfb-run for MENDRIK_QUIT_AFTER_MS (10 s).
# When the window closes, everything started here ends and the temporary
# folder (with the driver's record of calls) is named.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
case "${1:-}" in
    -h|--help) sed -n '2,16p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
BUILD_DIR="$build_dir" bash "$root/scripts/build.sh"
bin="$build_dir/bin"

work="$(mktemp -d /tmp/mendrik-try.XXXXXX)"
export PROGRAMDATA="$work/ProgramData" RUVO_COM_DIR="$work/com" RUVO_REGISTRY_DIR="$work/registry" \
    RUVO_SERVICES_DIR="$work/services" RUVO_PROGRAM_FILES="$work/ProgramFiles" \
    RUVO_PROGRAM_FILES_X86="$work/ProgramFilesX86" RUVO_SYSFS_ROOT="$work/sys" RUVO_DEV_ROOT="$work/dev" \
    ZARN_SIM_STATE="$work/zarn-sim-state.json" ZARN_SIM_RECORD="$work/zarn-sim-calls.log"
mkdir -p "$PROGRAMDATA/Ruvo/Vyx" "$RUVO_COM_DIR" "$RUVO_REGISTRY_DIR" "$RUVO_SERVICES_DIR" \
    "$RUVO_PROGRAM_FILES" "$RUVO_PROGRAM_FILES_X86" "$RUVO_SYSFS_ROOT/class/tty" "$RUVO_DEV_ROOT"

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
}
trap cleanup EXIT

# The ports' lines: pseudo-terminals held open, their slave sides linked as
# the device nodes.
python3 - "$RUVO_DEV_ROOT" ttyACM0 ttyACM2 ttyS0 <<'EOF' &
import os, signal, sys, time
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
held = []
for name in sys.argv[2:]:
    master, slave = os.openpty()
    held += [master, slave]
    os.symlink(os.ttyname(slave), os.path.join(sys.argv[1], name))
while True:
    time.sleep(3600)
EOF
pids+=($!)
for _ in $(seq 50); do [ -e "$RUVO_DEV_ROOT/ttyS0" ] && break; sleep 0.1; done

# The device tree as the kernel lays it out.
usb="$RUVO_SYSFS_ROOT/devices/usb1/1-1"
mkdir -p "$usb"
echo 2912 > "$usb/idVendor"; echo 0005 > "$usb/idProduct"; echo 0100 > "$usb/bcdDevice"; echo DEMO1 > "$usb/serial"
for port in ttyACM0:0 ttyACM2:2; do
    name="${port%%:*}" interface="${port##*:}"
    dir="$usb/1-1:1.$interface"
    mkdir -p "$dir/tty/$name"
    printf '%02x\n' "$interface" > "$dir/bInterfaceNumber"
    ln -s "$dir" "$dir/tty/$name/device"
    ln -s "$dir/tty/$name" "$RUVO_SYSFS_ROOT/class/tty/$name"
done
uart="$RUVO_SYSFS_ROOT/devices/platform/serial8250"
mkdir -p "$uart/tty/ttyS0"
echo 4 > "$uart/tty/ttyS0/type"
ln -s "$uart" "$uart/tty/ttyS0/device"
ln -s "$uart/tty/ttyS0" "$RUVO_SYSFS_ROOT/class/tty/ttyS0"

echo "== the device map's ports:"
"$bin/devmap" list
com_of() {
    local link
    for link in "$RUVO_COM_DIR"/COM*; do
        [ "$(readlink "$link")" = "$RUVO_DEV_ROOT/$1" ] && basename "$link" && return
    done
}
control="$(com_of ttyACM0)" channel="$(com_of ttyACM2)"

# The simulated driver in the program folder and its register.
kkt="$RUVO_PROGRAM_FILES/Ruvo/Drivers10/KKT"
mkdir -p "$kkt/bin"
cp "$build_dir/lib/zarn10sim/bin/libzarn10.so" "$kkt/bin/"
"$bin/reg" add 'HKLM\SOFTWARE\Ruvo\Drivers\10.0\KKT' /v INSTALL_DIR /d "$kkt" /f >/dev/null
cat > "$ZARN_SIM_STATE" <<EOF
{"version": "10.10.2.0", "registers": [{"port": "$control", "modelName": "РУВО-Ф", "serialNumber": "0012345678",
  "unsentCount": 2, "firstUnsent": "2026-12-01T10:30:00", "lastSent": "2026-11-30T18:05:12",
  "settings": {"273": "ofd.example", "274": "7779", "276": "1"}}]}
EOF

# The service on the channel port.
cat > "$PROGRAMDATA/Ruvo/Vyx/settings.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<settings>
  <device>
    <id>ruvo-usbcom2</id>
    <port>$channel</port>
  </device>
</settings>
EOF
"$bin/Brivane" -e > "$work/brivane.out" 2>&1 &
pids+=($!)

echo "== control port $control (register РУВО-Ф № 0012345678), service's port $channel (held by Brivane)"
echo "== try: 1. Определить порты, then select $control and 3. Настроить ККМ"
if [ -n "${DISPLAY:-}" ]; then
    "$bin/Mendrik" || true
elif command -v xvfb-run >/dev/null; then
    echo "== no display: running under xvfb-run for ${MENDRIK_QUIT_AFTER_MS:=10000} ms"
    MENDRIK_QUIT_AFTER_MS="$MENDRIK_QUIT_AFTER_MS" QT_QPA_PLATFORM=xcb xvfb-run -a "$bin/Mendrik" || true
else
    echo "== no display and no xvfb-run" >&2
fi
echo "== the driver's record of calls: $ZARN_SIM_RECORD; everything else in $work"
