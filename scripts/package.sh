#!/usr/bin/env bash
# Builds the Debian packages brivane, zarn10 and mendrik into build-deb/ (or
# DEB_OUT_DIR). dpkg-buildpackage runs on a copy of the tree inside that
# folder, so nothing is written beside the repository. It rebuilds every
# program with the distribution's flags: expect minutes, fewer with a warm
# ccache.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${DEB_OUT_DIR:-$root/build-deb}"
version="$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version 2>/dev/null || sed -n '1s/.*(\(.*\)).*/\1/p' "$root/debian/changelog")"

bash "$root/scripts/setup.sh"
# What packaging needs beyond the build itself.
packaging=(debhelper dpkg-dev fakeroot)
missing=()
for package in "${packaging[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    echo "Installing: ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

source_dir="$out/src/ruvo-$version"
rm -rf "$out/src"
mkdir -p "$source_dir"
tar -C "$root" --exclude=./.git --exclude='./build*' --exclude=./bench/results -cf - . | tar -C "$source_dir" -xf -

# debhelper gives the build its own HOME: keep ccache's cache and settings.
if command -v ccache >/dev/null; then
    CCACHE_DIR="$(ccache -k cache_dir)"
    export CCACHE_DIR
    config="$(ccache -p | sed -n 's/^(\(\/[^)]*\)) .*/\1/p' | head -n 1)"
    [ -z "$config" ] || export CCACHE_CONFIGPATH="$config"
fi

export DEB_BUILD_OPTIONS="nocheck parallel=${PACKAGE_JOBS:-2}"
(cd "$source_dir" && dpkg-buildpackage -us -uc -b)

rm -f "$out"/*.deb "$out"/*.changes "$out"/*.buildinfo
mv "$out"/src/*.deb "$out"/src/*.changes "$out"/src/*.buildinfo "$out"/
rm -rf "$out/src"
ls -1 "$out"/*.deb
