#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh), runs lintian on them,
# unpacks them into a temporary root and runs what they hold from there, so
# a file or library that the packages miss fails. Run once per CI run; it
# rebuilds every program (several minutes on two cores).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${DEB_OUT_DIR:-$root/build-deb}"
export DEB_OUT_DIR="$out"

if ! dpkg-query -W -f='${Status}' lintian 2>/dev/null | grep -q 'install ok installed'; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends lintian
fi

[ "${SKIP_PACKAGE_BUILD:-}" = 1 ] || bash "$root/scripts/package.sh"

echo "== lintian"
# Warnings fail as errors do; those kept are overridden, with the reason,
# in debian/*.lintian-overrides.
lintian --fail-on error,warning "$out"/*.changes

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
unpacked="$scratch/root"
for deb in "$out"/*.deb; do
    dpkg-deb -x "$deb" "$unpacked"
done

echo "== libraries"
missing=0
while IFS= read -r -d '' file; do
    if [ "$(head -c 4 "$file" | tr -d '\177')" = ELF ]; then
        if ldd "$file" 2>&1 | grep -q 'not found'; then
            echo "missing library for ${file#"$unpacked"}:"
            ldd "$file" | grep 'not found'
            missing=1
        fi
    fi
done < <(find "$unpacked" -type f -perm -u+x -print0; find "$unpacked" -type f -name '*.so' -print0)
[ "$missing" = 0 ]

echo "== Brivane -e"
data="$scratch/ProgramData"
mkdir -p "$data/Ruvo/Vyx"
printf '<?xml version="1.0" encoding="UTF-8"?>\n<settings>\n</settings>\n' > "$data/Ruvo/Vyx/settings.xml"
output="$(PROGRAMDATA="$data" RUVO_SERVICES_DIR="$scratch/services" RUVO_REGISTRY_DIR="$scratch/registry" \
    timeout 60 "$unpacked/usr/sbin/Brivane" -e)"
echo "$output"
grep -q 'INFO  \[Vyx\] Start service Vyx (v8625)' <<<"$output"
grep -q 'INFO  \[Vyx\] No devices in config' <<<"$output"
grep -q 'No devices in config' "$data/Ruvo/Vyx/logs/Vyx.log"

echo "== regsvr32 on the module"
RUVO_REGISTRY_DIR="$scratch/registry" PROGRAMDATA="$data" \
    "$unpacked/usr/lib/ruvo/regsvr32" /s "$unpacked/usr/lib/ruvo/addin_zarn10_x64.so"
RUVO_REGISTRY_DIR="$scratch/registry" PROGRAMDATA="$data" \
    "$unpacked/usr/lib/ruvo/regsvr32" /u /s "$unpacked/usr/lib/ruvo/addin_zarn10_x64.so"

echo "== Mendrik offscreen"
# A desktop program runs until it is closed: alive after a few seconds is
# the pass (timeout's 124); an exit before that is a failure.
status=0
PROGRAMDATA="$data" RUVO_SERVICES_DIR="$scratch/services" RUVO_REGISTRY_DIR="$scratch/registry" \
    RUVO_PROGRAM_FILES="$scratch/pf" RUVO_PROGRAM_FILES_X86="$scratch/pf86" RUVO_SERVICE_BACKEND=records \
    QT_QPA_PLATFORM=offscreen timeout 8 "$unpacked/usr/lib/ruvo/Mendrik" || status=$?
if [ "$status" != 124 ]; then
    echo "Mendrik ended with $status"
    exit 1
fi

echo "== unit and rules"
if command -v systemd-analyze >/dev/null; then
    # systemd checks that ExecStart runs: point it at the unpacked program.
    sed "s|/usr/sbin/Brivane|$unpacked/usr/sbin/Brivane|" "$unpacked/lib/systemd/system/vyx.service" > "$scratch/vyx.service"
    verdict="$(systemd-analyze verify --man=no "$scratch/vyx.service" 2>&1)"
    [ -z "$verdict" ] || { echo "$verdict"; exit 1; }
fi
if command -v udevadm >/dev/null && udevadm verify --help >/dev/null 2>&1; then
    find "$unpacked" -path '*/udev/rules.d/*.rules' -exec udevadm verify {} +
fi
echo "packages good: $(cd "$out" && ls -1 ./*.deb | tr '\n' ' ')"
