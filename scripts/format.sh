#!/usr/bin/env bash
# Checks (default) or applies (--fix) the project's .clang-format on every
# tracked C++ file. Exit code 1 with the list of files when a check fails.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
command -v clang-format >/dev/null || bash scripts/setup.sh
mode="${1:---check}"
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.c')
case "$mode" in
    --fix)
        clang-format -i "${files[@]}"
        ;;
    --check)
        bad=()
        for file in "${files[@]}"; do
            if ! clang-format --dry-run --Werror "$file" >/dev/null 2>&1; then
                bad+=("$file")
            fi
        done
        if [ ${#bad[@]} -gt 0 ]; then
            echo "format.sh: these files differ from .clang-format (bash scripts/format.sh --fix):" >&2
            printf '  %s\n' "${bad[@]}" >&2
            exit 1
        fi
        echo "format.sh: ${#files[@]} files formatted as .clang-format says"
        ;;
    *)
        echo "usage: bash scripts/format.sh [--check|--fix]" >&2
        exit 2
        ;;
esac
