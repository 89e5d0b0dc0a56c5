#!/usr/bin/env bash
# Builds the bridge and the benchmark driver in Release into their own build
# folder (BENCH_BUILD_DIR, default build-bench), runs every benchmark of the
# bridge against socat and prints the table; the Markdown and JSON reports go
# to bench/results/. Arguments go to ruvo-bench (--quick, --runs N,
# --only throughput,latency,..., --help).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BENCH_BUILD_DIR:-$root/build-bench}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j "${BENCH_JOBS:-$(nproc)}" --target Brivane ruvo-bench

# The runs' private folders (pty links, settings, logs) on disk beside the
# build; the logging comparison adds its own folder on /dev/shm.
mkdir -p "$build_dir/bench-work"
work="$(mktemp -d "$build_dir/bench-work/run.XXXXXX")"
commit="$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"

pid=""
cleanup() {
    # ruvo-bench's children and their relays die with it (parent-death
    # signal); ending it is enough.
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work" /dev/shm/ruvo-bench-logs
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$build_dir/bin/ruvo-bench" --results "$root/bench/results" --work-root "$work" --commit "$commit" "$@" &
pid=$!
status=0
wait "$pid" || status=$?
pid=""
exit "$status"
