#!/usr/bin/env bash
# Fuzzes each reader of outside input for a while under AddressSanitizer and
# UndefinedBehaviorSanitizer, keeps the inputs that crash in fuzz/crashes/<target>/ (the replay
# tests of an ordinary build run them from then on) and prints executions and crashes per target.
# Usage: scripts/fuzz.sh [seconds per target, default 60] [target...]
# ZEL_FUZZ_BUILD names the build directory (default build-fuzz), ZEL_FUZZ_JOBS the number of
# compile jobs (default: one per core), for a machine shared with other builds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(vdf settings command_line pkginfo appinfo shares names source)

scripts/install-deps.sh fuzz
build=${ZEL_FUZZ_BUILD:-build-fuzz}
# Absolute, since the targets may change the working directory while they run.
case $build in /*) ;; *) build=$PWD/$build ;; esac
cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEL_FUZZ=ON -DZEL_BUILD_TESTS=OFF >/dev/null
if ! cmake --build "$build" --target "${targets[@]/%/_fuzz}" -j"${ZEL_FUZZ_JOBS:-$(nproc)}" >"$build/build.log" 2>&1; then
    cat "$build/build.log"
    exit 1
fi

# The real Steam files among the test data seed the readers too.
declare -A seeds=([vdf]=tests/data/vdf [pkginfo]=tests/data/binvdf [appinfo]=tests/data/binvdf)

# A crash ends a libFuzzer run; the run is started again for the time that is left. Runs that
# end within a few seconds count against a small limit, so an input that crashes at once
# cannot make the loop spin.
most_quick_ends=10
quick_seconds=5
report=()
for target in "${targets[@]}"; do
    crashes_dir=$PWD/fuzz/crashes/$target
    work_corpus=$build/corpus/$target
    mkdir -p "$crashes_dir" "$work_corpus"
    before=$(find "$crashes_dir" -type f | wc -l)
    executions=0
    crashes=0
    runs=0
    quick_ends=0
    started=$SECONDS
    deadline=$((SECONDS + seconds))
    while [ $((deadline - SECONDS)) -gt 0 ] && [ $quick_ends -le $most_quick_ends ]; do
        runs=$((runs + 1))
        run_started=$SECONDS
        log=$build/fuzz-$target-$runs.log
        status=0
        # shellcheck disable=SC2086
        "$build/fuzz/${target}_fuzz" -max_total_time=$((deadline - SECONDS)) -print_final_stats=1 \
            -timeout=10 -artifact_prefix="$crashes_dir/" "$work_corpus" "$PWD/fuzz/corpus/$target" \
            ${seeds[$target]:+$PWD/${seeds[$target]}} >"$log" 2>&1 &
        pid=$!
        wait $pid || status=$?
        # A run that crashed could not remove its scratch files.
        rm -rf "/dev/shm/zel-fuzz-$pid" "${TMPDIR:-/tmp}/zel-fuzz-$pid"
        count=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | awk '{print $2}' || true)
        executions=$((executions + ${count:-0}))
        if [ $status -ne 0 ]; then
            crashes=$((crashes + 1))
            [ $((SECONDS - run_started)) -lt $quick_seconds ] && quick_ends=$((quick_ends + 1))
            echo "== $target: run $runs ended with status $status; its log is $log:"
            grep -E 'ERROR|SUMMARY|check failed|runtime error|artifact_prefix' "$log" | head -8 || true
        fi
    done
    after=$(find "$crashes_dir" -type f | wc -l)
    elapsed=$((SECONDS - started))
    report+=("$(printf '%-14s %8s %14s %11s %8s %16s' "$target" "$elapsed" "$executions" \
        "$((executions / (elapsed > 0 ? elapsed : 1)))" "$crashes" "$((after - before))")")
done

printf '%-14s %8s %14s %11s %8s %16s\n' target seconds executions "per second" crashes "new crash files"
printf '%s\n' "${report[@]}"
