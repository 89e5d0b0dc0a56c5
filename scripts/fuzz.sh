#!/usr/bin/env bash
# Builds every coverage-guided fuzzer with Clang and libFuzzer (plus
# AddressSanitizer and UndefinedBehaviorSanitizer) in FUZZ_BUILD_DIR (default
# build-fuzz) and runs each for --seconds N (default 60), two at a time, on a
# copy of its seed corpus. A crash, leak or sanitizer report fails the run;
# the failing input is kept in <build>/fuzz-runs/<fuzzer>/ (add it to the
# corpus with the fix).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${FUZZ_BUILD_DIR:-$root/build-fuzz}"
seconds=60
jobs=2
while [ $# -gt 0 ]; do
    case "$1" in
        --seconds) seconds="$2"; shift 2 ;;
        --jobs) jobs="$2"; shift 2 ;;
        -h|--help) echo "usage: bash scripts/fuzz.sh [--seconds N] [--jobs N]"; exit 0 ;;
        *) echo "fuzz.sh: unknown argument '$1'" >&2; exit 2 ;;
    esac
done

bash "$root/scripts/setup.sh" clang libclang-rt-14-dev
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
[ -s "$build_dir/fuzzers.txt" ] || { echo "fuzz.sh: no fuzzers configured (Clang's libFuzzer missing?)" >&2; exit 1; }
mapfile -t fuzzers < <(cut -d' ' -f1 "$build_dir/fuzzers.txt")
cmake --build "$build_dir" -j "$(nproc)" --target "${fuzzers[@]}"

runs="$build_dir/fuzz-runs"
rm -rf "$runs"
mkdir -p "$runs"
run_one() {
    local name="$1" corpus="$2" dir="$runs/$1"
    mkdir -p "$dir/corpus"
    [ -d "$corpus" ] && cp -r "$corpus"/. "$dir/corpus/"
    if (cd "$dir" && ASAN_OPTIONS=detect_leaks=1 "$build_dir/bin/$name" -max_total_time="$seconds" \
            -print_final_stats=1 -artifact_prefix="$dir/" corpus >"$dir/log" 2>&1); then
        echo "$name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o '[0-9]*$') runs, no fault"
    else
        echo "$name: FAULT (log and input in $dir)"
        tail -n 40 "$dir/log"
        return 1
    fi
}
status=0
pids=()
while read -r name corpus; do
    run_one "$name" "$corpus" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done < "$build_dir/fuzzers.txt"
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
exit $status
