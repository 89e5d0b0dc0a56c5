#!/usr/bin/env bash
# Builds the service and the end-to-end tests with AddressSanitizer plus
# UndefinedBehaviorSanitizer ("address") and with ThreadSanitizer ("thread"),
# each in a build folder of its own, and runs the tests
# labelled "integration" under each. Any sanitizer report (from Brivane or
# from a test) fails the run. Arguments choose the sanitizers (default:
# address thread); SANITIZE_BUILD_ROOT moves the build folders.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_root="${SANITIZE_BUILD_ROOT:-$root}"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

bash "$root/scripts/setup.sh"
status=0
for kind in "${kinds[@]}"; do
    case "$kind" in
        address|thread) ;;
        *) echo "sanitize.sh: unknown sanitizer '$kind' (address or thread)" >&2; exit 2 ;;
    esac
    dir="$build_root/build-$kind"
    flags="$kind"
    if [ "$kind" = address ]; then flags="address,undefined"; fi
    reports="$dir/sanitizer-reports"
    echo "== $kind sanitizer: building in $dir"
    cmake -S "$root" -B "$dir" -G Ninja -DRUVO_SANITIZE="$flags" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    # Only what the integration tests run: their executables and the programs they start.
    mapfile -t tests < <(ctest --test-dir "$dir" -N -L integration | sed -n 's/^ *Test *#[0-9]*: *//p')
    if [ ${#tests[@]} -eq 0 ]; then
        echo "sanitize.sh: no integration tests are configured" >&2
        exit 1
    fi
    cmake --build "$dir" -j 2 --target Brivane "${tests[@]}"
    rm -rf "$reports"
    mkdir -p "$reports"
    echo "== $kind sanitizer: running ${tests[*]}"
    set +e
    ASAN_OPTIONS="log_path=$reports/asan:detect_leaks=1:abort_on_error=0" \
    UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1" \
    TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1:history_size=7:ignore_noninstrumented_modules=1:suppressions=$root/scripts/tsan.supp" \
        ctest --test-dir "$dir" -L integration --output-on-failure --timeout 600
    result=$?
    set -e
    if compgen -G "$reports/*" >/dev/null; then
        echo "== $kind sanitizer: reports in $reports"
        for report in "$reports"/*; do
            echo "---- $report"
            head -n 60 "$report"
        done
        result=1
    fi
    if [ $result -ne 0 ]; then
        echo "== $kind sanitizer: FAILED"
        status=1
    else
        echo "== $kind sanitizer: clean"
    fi
done
exit $status
