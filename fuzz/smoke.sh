#!/bin/bash
# Runs every fuzz target built in BUILD/fuzz for SECONDS each on a seed
# corpus made by make-seeds.sh, keeping what each run finds in
# BUILD/corpus/<target>. Fails when a target finds a crash, a leak or a
# time-out, or when one of the inputs kept in fuzz/regressions/ breaks it; the
# input is left in BUILD/artifacts/<target>/.
#
# Usage: fuzz/smoke.sh BUILD [SECONDS]
set -uo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:?usage: smoke.sh BUILD [SECONDS]}"
seconds="${2:-30}"
"$src/fuzz/make-seeds.sh" "$build/seeds" || exit 1
# Undefined behaviour ends the run like a crash, whatever the build.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
status=0
for target in "$build"/fuzz/fuzz_*; do
    [ -x "$target" ] || continue
    name=$(basename "$target")
    mkdir -p "$build/corpus/$name" "$build/artifacts/$name"
    max_len=4096
    case "$name" in fuzz_frame | fuzz_decoder | fuzz_reader | fuzz_net) max_len=20000 ;; esac
    # The inputs that once broke the target (fuzz/regressions/, named after
    # it without "fuzz_", "-" for "_") are run first, once each.
    prefix=${name#fuzz_}
    kept=("$src"/fuzz/regressions/"${prefix//_/-}"-*)
    if [ -e "${kept[0]}" ] && ! "$target" "${kept[@]}" > "$build/$name-kept.log" 2>&1; then
        echo "$name: FAILED on a kept input, see $build/$name-kept.log"
        grep -E '^(==[0-9]+==ERROR|SUMMARY)' "$build/$name-kept.log" | head -5
        status=1
        continue
    fi
    dict=()
    [ -f "$src/fuzz/$name.dict" ] && dict=(-dict="$src/fuzz/$name.dict")
    # Standard output and error of the code under test are closed (the
    # option readers print their messages); libFuzzer's report still shows.
    if "$target" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" -close_fd_mask=3 \
         -print_final_stats=1 "${dict[@]}" -artifact_prefix="$build/artifacts/$name/" \
         "$build/corpus/$name" "$build/seeds/$name" > "$build/$name.log" 2>&1; then
        echo "$name: $(grep -E '^stat::number_of_executed_units' "$build/$name.log" | awk '{print $2}') runs in ${seconds} s, no crash"
    else
        echo "$name: FAILED, see $build/$name.log and $build/artifacts/$name/"
        grep -E '^(==[0-9]+==ERROR|SUMMARY)' "$build/$name.log" | head -5
        status=1
    fi
done
exit $status
