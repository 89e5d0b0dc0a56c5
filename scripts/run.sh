#!/usr/bin/env bash
# The main job: builds everything, then shows the bridge service at work in
# one go: a test OFD server on 127.0.0.1, a simulated register on a
# pseudo-terminal linked as COM5, and "Brivane -e" with a settings.xml in a
# temporary PROGRAMDATA naming that port. The register hands over a document
# and gets the server's receipt back; then everything started here is ended
# and the log folder is named. Ctrl+C ends it early.
#
# Given a real settings.xml (--settings PATH, or VYX_SETTINGS), runs the
# service in console mode on that file instead, until Ctrl+C.
#
# --hotplug shows hot-plug mode instead: a register on raw USB (the simulated
# USB library) is plugged in, served, unplugged and plugged in again.
#
# With --proxy 2 or --proxy 3 the service runs as a serial proxy instead:
# stationsim plays the cash software on COM1 and a register of that
# protocol on COM2; the commands are answered while the register's document
# reaches the OFD server through the proxy.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
settings="${VYX_SETTINGS:-}"
hotplug=0
proxy=""
while [ $# -gt 0 ]; do
    case "$1" in
        --settings) settings="${2:?--settings needs a path}"; shift 2 ;;
        --settings=*) settings="${1#--settings=}"; shift ;;
        --hotplug) hotplug=1; shift ;;
        --proxy) proxy="${2:?--proxy needs 2 or 3}"; shift 2 ;;
        --proxy=*) proxy="${1#--proxy=}"; shift ;;
        -h|--help) sed -n '2,18p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run.sh: unknown argument '$1' (--settings PATH, --hotplug, --proxy 2|3)" >&2; exit 2 ;;
    esac
done
case "$proxy" in
    ""|2|3) ;;
    *) echo "run.sh: --proxy takes 2 or 3" >&2; exit 2 ;;
esac
BUILD_DIR="$build_dir" bash "$root/scripts/build.sh"
bin="$build_dir/bin"

pids=()
cleanup() {
    local pid
    for pid in "${pids[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        for _ in $(seq 50); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
    done
    pids=()
}
logs=""
# Says how the register's script went, stops the service (SIGTERM, up to
# 10 s) and everything else started here, names the logs and exits with the
# script's result. Uses result, brivane_pid, logs and work.
finish() {
    echo "== the register's script $([ "$result" -eq 0 ] && echo succeeded || echo FAILED); stopping the service"
    kill -TERM "$brivane_pid" 2>/dev/null || true
    for _ in $(seq 100); do
        kill -0 "$brivane_pid" 2>/dev/null || break
        sleep 0.1
    done
    cleanup
    wait 2>/dev/null || true
    echo "== logs: $logs (Vyx.log, Debug.log); $1 in $work"
    exit "$result"
}
# await_result FILE NAME TENTHS: result 0 once FILE has the line "NAME: done",
# 1 at a line "NAME: FAILED...", when the service ends, or after TENTHS
# tenths of a second. Uses brivane_pid.
await_result() {
    result=1
    for _ in $(seq "$3"); do
        if grep -q "^$2: done\$" "$1" 2>/dev/null; then
            result=0
            return 0
        fi
        grep -q "^$2: FAILED" "$1" 2>/dev/null && return 0
        kill -0 "$brivane_pid" 2>/dev/null || return 0
        sleep 0.1
    done
}
trap 'cleanup; [ -z "$logs" ] || echo "== stopped; logs: $logs"; exit 130' INT TERM
trap cleanup EXIT

if [ -n "$settings" ]; then
    if [ ! -r "$settings" ]; then
        echo "run.sh: cannot read $settings" >&2
        exit 1
    fi
    # COM ports keep resolving where they did; settings and logs go to a
    # temporary PROGRAMDATA unless the file names its own logs folder.
    export RUVO_COM_DIR="${RUVO_COM_DIR:-${PROGRAMDATA:-/var/lib}/Ruvo/com}"
    work="$(mktemp -d /tmp/vyx-run.XXXXXX)"
    export PROGRAMDATA="$work/ProgramData"
    mkdir -p "$PROGRAMDATA/Ruvo/Vyx"
    cp "$settings" "$PROGRAMDATA/Ruvo/Vyx/settings.xml"
    logs="$PROGRAMDATA/Ruvo/Vyx/logs, unless $settings names another folder"
    echo "== Brivane -e on $settings (COM ports from $RUVO_COM_DIR); Ctrl+C ends it"
    "$bin/Brivane" -e &
    pids+=($!)
    wait "${pids[0]}" || true
    pids=()
    echo "== logs: $logs"
    exit 0
fi

work="$(mktemp -d /tmp/vyx-demo.XXXXXX)"
export PROGRAMDATA="$work/ProgramData"
export RUVO_COM_DIR="$work/com"
mkdir -p "$PROGRAMDATA/Ruvo/Vyx" "$RUVO_COM_DIR"
logs="$PROGRAMDATA/Ruvo/Vyx/logs"
if [ "$hotplug" -eq 1 ]; then
    # No serial ports but the ones made up here, no USB bus but the
    # simulated one, whose control file plugs the register in and out.
    export RUVO_SYSFS_ROOT="$work/sys" RUVO_DEV_ROOT="$work/dev"
    export RUVO_SIMUSB_CONTROL="$work/usb-bus" RUVO_SIMUSB_EVENTS="$work/usb-events"
    mkdir -p "$RUVO_SYSFS_ROOT/class/tty" "$RUVO_DEV_ROOT"
    : > "$RUVO_SIMUSB_CONTROL"
fi

# 1. The test OFD server, on a free loopback port; its lines are prefixed.
"$bin/ofd-test-server" --port 0 --mode receipt > >(tee "$work/ofd-server.out" | sed -u 's/^/[ofd-server] /') 2>&1 &
pids+=($!)
port=""
for _ in $(seq 100); do
    port="$(sed -n 's/^listening 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/ofd-server.out" 2>/dev/null || true)"
    [ -n "$port" ] && break
    sleep 0.05
done
if [ -z "$port" ]; then
    echo "run.sh: the test OFD server did not start" >&2
    exit 1
fi

if [ -n "$proxy" ]; then
    # 2. The cash software on COM1 and the register on COM2, both played by
    #    stationsim, which keeps its lines up until the service has stopped.
    "$bin/stationsim" --protocol "$proxy" --app COM1 --dev COM2 --ofd-port "$port" --timeout 60 --hold \
        > >(tee "$work/stations.out") 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        [ -L "$RUVO_COM_DIR/COM2" ] && break
        sleep 0.05
    done
    # 3. The service in console mode, as a serial proxy between them.
    cat > "$PROGRAMDATA/Ruvo/Vyx/settings.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<settings>
  <device type="ovy">
    <id>P1</id>
    <protocol>$proxy</protocol>
    <app><port>COM1</port></app>
    <dev><port>COM2</port><baudrate>115200</baudrate></dev>
  </device>
</settings>
XML
    echo "== Brivane -e as a protocol-$proxy proxy: cash software on COM1, register on COM2, OFD server on 127.0.0.1:$port"
    "$bin/Brivane" -e &
    brivane_pid=$!
    pids+=($brivane_pid)
    await_result "$work/stations.out" "stationsim" 900
    finish "station and server output"
fi

if [ "$hotplug" -eq 1 ]; then
    # 2. The register: its U2E end on a pseudo-terminal that the simulated
    #    USB library uses as the bulk endpoints of a device at 001/005.
    cat > "$work/register.script" <<SCRIPT
wait-version
connect 0 127.0.0.1 $port
wait-connected 0
grants 0 127,64
send 0 document:200
expect-receipt 0
sleep 500
wait-version
connect 1 127.0.0.1 $port
wait-connected 1
grants 1 127,64
send 1 document:300
expect-receipt 1
sleep 300
report
SCRIPT
    "$bin/regsim" --com usb-register --timeout 30 --hold --script "$work/register.script" > >(tee "$work/register.out") 2>&1 &
    pids+=($!)
    for _ in $(seq 100); do
        [ -L "$RUVO_COM_DIR/usb-register" ] && break
        sleep 0.05
    done
    tty="$(readlink "$RUVO_COM_DIR/usb-register")"
    plug() { # plug TOKEN: the register at bus 1, address 5, plugged in anew
        echo "device bus=1 address=5 vendor=0x2912 product=0x0005 plug=$1 tty=$tty" > "$work/usb-bus.new"
        mv "$work/usb-bus.new" "$RUVO_SIMUSB_CONTROL"
    }
    wait_for() { # wait_for FILE TEXT: up to 30 s
        for _ in $(seq 300); do
            grep -qF -- "$2" "$1" 2>/dev/null && return 0
            sleep 0.1
        done
        return 1
    }
    echo "<?xml version=\"1.0\"?><settings><hotplug>auto</hotplug></settings>" > "$PROGRAMDATA/Ruvo/Vyx/settings.xml"
    echo "== Brivane -e in hot-plug mode with PROGRAMDATA=$PROGRAMDATA, OFD server on 127.0.0.1:$port"
    LD_LIBRARY_PATH="$build_dir/lib/simusb${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" "$bin/Brivane" -e &
    brivane_pid=$!
    pids+=($brivane_pid)
    sleep 1
    echo "== plugging the register in (USB 001/005)"
    plug first
    result=1
    if wait_for "$work/register.out" "> sleep 500"; then
        echo "== unplugging the register"
        : > "$RUVO_SIMUSB_CONTROL"
        wait_for "$logs/Vyx.log" "[USB-5] error: " || true
        sleep 2
        echo "== plugging the register in again"
        plug second
        wait_for "$work/register.out" "regsim usb-register: done" && result=0
    fi
    finish "register script, server output and USB events"
fi

# 2. The simulated register on a pseudo-terminal linked as COM5: handshake,
#    exchange-log frames, a channel 0 connection, a document and its receipt.
cat > "$work/register.script" <<SCRIPT
wait-version
log 1 0102030405
connect 0 127.0.0.1 $port
wait-connected 0
grants 0 127,64
send 0 document:200
expect-receipt 0
log 3 0A0B0C
log 5 2A
close 0
sleep 300
report
SCRIPT
# It keeps its line up (--hold) until the service has been stopped.
"$bin/regsim" --com COM5 --timeout 30 --hold --script "$work/register.script" > >(tee "$work/register.out") 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    [ -L "$RUVO_COM_DIR/COM5" ] && break
    sleep 0.05
done

# 3. The service in console mode, serving COM5.
cat > "$PROGRAMDATA/Ruvo/Vyx/settings.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<settings>
  <device>
    <id>1</id>
    <port>COM5</port>
  </device>
</settings>
XML
echo "== Brivane -e with PROGRAMDATA=$PROGRAMDATA, register on COM5, OFD server on 127.0.0.1:$port"
"$bin/Brivane" -e &
brivane_pid=$!
pids+=($brivane_pid)

await_result "$work/register.out" "regsim COM5" 1200
finish "register script and server output"
