#!/usr/bin/env bash
# Fault-injection soak of the bridge (not part of the test suite): builds
# Brivane, the test OFD server and the soak driver ruvo-soak in Release into
# their own build folder (BENCH_BUILD_DIR, default build-bench, shared with
# bench/run.sh), then runs N simulated registers (default 50, up to 200) on
# pseudo-terminals for a given time (default 10 minutes) while a fault
# injector drops and restores register lines, kills echo servers and brings
# them back on the same port, and stalls them with SIGSTOP/SIGCONT. Prints a
# table; the exit code is non-zero on any violation. Arguments go to
# ruvo-soak: --registers N, --minutes M, --servers K, --warmup S, --seed N,
# --log-file-mib M, --work DIR, --help.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${BENCH_BUILD_DIR:-$root/build-bench}"

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DRUVO_BUILD_BENCH=ON >/dev/null
cmake --build "$build_dir" -j "${BENCH_JOBS:-$(nproc)}" --target Brivane ofd-test-server ruvo-soak

# Pseudo-terminals for up to 200 registers, four sockets each and the
# servers' ends: more descriptors than a shell's usual soft limit.
ulimit -n "$(ulimit -Hn)" 2>/dev/null || true

mkdir -p "$build_dir/bench-work"
work="$(mktemp -d "$build_dir/bench-work/soak.XXXXXX")"
pid=""
cleanup() {
    # The bridge and the servers die with ruvo-soak (parent-death signal).
    if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
        kill -TERM "$pid" 2>/dev/null || true
        sleep 1
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

"$build_dir/bin/ruvo-soak" --work "$work" "$@" &
pid=$!
status=0
wait "$pid" || status=$?
pid=""
exit "$status"
