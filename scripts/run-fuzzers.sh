#!/usr/bin/env bash
# Runs every fuzz case listed in BUILD_DIR/fuzzers.txt for SECONDS each (one
# case when NAME is given): libfuzz_<name> when the build has it (Clang with
# libFuzzer), fuzz_<name> otherwise. New inputs that libFuzzer finds go to a
# scratch folder, never into the corpus in the tree; a crash leaves its input
# as crash-* in the current folder. Exit code non-zero when any case failed.
#   scripts/run-fuzzers.sh BUILD_DIR SECONDS [NAME]
set -uo pipefail
build_dir="${1:?usage: run-fuzzers.sh BUILD_DIR SECONDS [NAME]}"
seconds="${2:?usage: run-fuzzers.sh BUILD_DIR SECONDS [NAME]}"
only="${3:-}"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=0
while read -r name corpus; do
    [ -n "$name" ] || continue
    [ -z "$only" ] || [ "$name" = "$only" ] || continue
    if [ -x "$build_dir/bin/libfuzz_$name" ]; then
        mkdir -p "$scratch/$name"
        echo "== libfuzz_$name, $seconds s"
        "$build_dir/bin/libfuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
            -print_final_stats=1 "$scratch/$name" "$corpus" || failed=1
    else
        echo "== fuzz_$name, $seconds s"
        "$build_dir/bin/fuzz_$name" --seconds "$seconds" "$corpus" || failed=1
    fi
done < "$build_dir/fuzzers.txt"
exit $failed
