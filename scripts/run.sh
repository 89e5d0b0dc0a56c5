#!/usr/bin/env bash
# The main job: builds everything and starts the bridge service in console
# mode on a temporary PROGRAMDATA, or on a real settings.xml when
# VYX_SETTINGS (or --settings PATH) names one.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BUILD_DIR:-$root/build}"
settings="${VYX_SETTINGS:-}"
if [ "${1:-}" = "--settings" ]; then settings="$2"; fi
BUILD_DIR="$build_dir" bash "$root/scripts/build.sh"

if [ -n "$settings" ]; then
    exec "$build_dir/bin/Brivane" -e
fi

work="$(mktemp -d /tmp/vyx-run.XXXXXX)"
export PROGRAMDATA="$work/ProgramData"
mkdir -p "$PROGRAMDATA/Ruvo/Vyx"
cat > "$PROGRAMDATA/Ruvo/Vyx/settings.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<settings>
</settings>
XML
echo "== Brivane -e with PROGRAMDATA=$PROGRAMDATA"
"$build_dir/bin/Brivane" -e || true
echo "== logs: $PROGRAMDATA/Ruvo/Vyx/logs"
