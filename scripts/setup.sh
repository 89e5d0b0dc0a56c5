#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12. Idempotent:
# does nothing when every package is present already. Arguments name extra
# packages that one script needs (e.g. the fuzzers' compiler).
set -euo pipefail

packages=(
    build-essential cmake ninja-build ccache pkg-config
    qt6-base-dev qt6-serialport-dev qt6-qpa-plugins libquazip1-qt6-dev
    zlib1g-dev libusb-1.0-0-dev
    xvfb xauth socat unzip python3
    fonts-dejavu-core clang-format
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
