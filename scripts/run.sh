#!/usr/bin/env bash
# The main job: builds everything and starts the bridge service in console
# mode on a temporary PROGRAMDATA, with an empty settings.xml or with the one
# that VYX_SETTINGS (or --settings PATH) names. Shows the service's start on
# the console and its log file afterwards.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
settings="${VYX_SETTINGS:-}"
if [ "${1:-}" = "--settings" ]; then settings="${2:?--settings needs a path}"; fi
BUILD_DIR="$build_dir" bash "$root/scripts/build.sh"

work="$(mktemp -d /tmp/vyx-run.XXXXXX)"
export PROGRAMDATA="$work/ProgramData"
vyx="$PROGRAMDATA/Ruvo/Vyx"
mkdir -p "$vyx"
if [ -n "$settings" ]; then
    cp "$settings" "$vyx/settings.xml"
else
    cat > "$vyx/settings.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<settings>
</settings>
XML
fi

echo "== Brivane -e with PROGRAMDATA=$PROGRAMDATA (Ctrl+C stops it)"
status=0
"$build_dir/bin/Brivane" -e || status=$?
echo "== Brivane exited with $status; $vyx/logs/Vyx.log:"
cat "$vyx/logs/Vyx.log" 2>/dev/null || echo "(no log file)"
exit "$status"
