#!/bin/sh
# Decoding speed of trevo against mpg123 on a Layer II file.
#
#   bench/run.sh [RUNS]     (from the source tree, after `make`)
#
# Generates BENCH_SECONDS (default 600: long enough that the 10 ms
# resolution of the timings does not matter) of a music-like test signal
# with sox, encodes it with twolame at 192 kbit/s into bench/cache/ (kept
# between runs, not committed), then decodes it RUNS times (default 7)
# with each decoder in turn and prints the median CPU time (user +
# system), the trevo/mpg123 ratio and the peak resident set size. trevo writes to the null output (no -o); mpg123 runs
# with -t -q. The engine-only program build/bench/engine_bench is timed as
# well: frame decoding and synthesis without the player.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${BUILD:-$top/build}
runs=${1:-7}
seconds=${BENCH_SECONDS:-600}
cache=$here/cache
src=$cache/music-${seconds}s.wav
mp2=$cache/music-${seconds}s-192k.mp2

for tool in sox twolame mpg123; do
    command -v $tool >/dev/null 2>&1 || { echo "bench: $tool is not installed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is not installed" >&2; exit 1; }

mkdir -p "$cache"
if [ ! -s "$mp2" ]; then
    echo "bench: generating $mp2" >&2
    # Two voices of sweeping tones with tremolo over pink noise, stereo.
    sox -n -r 44100 -c 2 -b 16 "$cache/tones.wav" synth "$seconds" sine 220-1760 square 110-440 \
        tremolo 5 60 vol 0.4
    sox -n -r 44100 -c 2 -b 16 "$cache/noise.wav" synth "$seconds" pinknoise vol 0.12
    sox -m "$cache/tones.wav" "$cache/noise.wav" "$src"
    rm -f "$cache/tones.wav" "$cache/noise.wav"
    twolame --quiet -b 192 "$src" "$mp2"
    rm -f "$src"
fi

# One timed run of a command: appends "cpu_seconds peak_kb" to file $1.
time_once() {
    out=$1
    shift
    /usr/bin/time -f "%U %S %M" -o "$cache/time1" "$@" >/dev/null 2>&1 || {
        echo "bench: command failed: $*" >&2
        exit 1
    }
    awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$cache/time1" >> "$out"
}

# "median_cpu_seconds peak_kb" of a file of runs.
summary() {
    sort -n "$1" | awk '
        { cpu[NR] = $1; if ($2 > rss) rss = $2 }
        END { printf "%s %d\n", cpu[int((NR + 1) / 2)], rss }'
}

report() {
    printf '%-22s %8.3f s  %8d KiB\n' "$1" "$2" "$3"
}

# The program only counts when it really decodes the file.
have_trevo=0
if "$build/trevo" "$mp2" >/dev/null 2>&1; then
    have_trevo=1
else
    echo "bench: $build/trevo does not decode yet; skipped" >&2
fi
have_engine=0
[ -x "$build/bench/engine_bench" ] && have_engine=1

# The decoders take turns, so that a change in the machine's load during
# the runs hits all of them alike.
: > "$cache/mpg123.times"
: > "$cache/engine.times"
: > "$cache/trevo.times"
i=0
while [ $i -lt "$runs" ]; do
    time_once "$cache/mpg123.times" mpg123 -t -q "$mp2"
    [ $have_engine = 1 ] && time_once "$cache/engine.times" "$build/bench/engine_bench" "$mp2"
    [ $have_trevo = 1 ] && time_once "$cache/trevo.times" "$build/trevo" "$mp2"
    i=$((i + 1))
done

set -- $(summary "$cache/mpg123.times")
mpg_cpu=$1
report "mpg123 -t -q" "$1" "$2"
if [ $have_engine = 1 ]; then
    set -- $(summary "$cache/engine.times")
    report "engine_bench" "$1" "$2"
    awk -v a="$1" -v b="$mpg_cpu" 'BEGIN { printf "engine/mpg123 ratio    %8.3f\n", a / b }'
fi
if [ $have_trevo = 1 ]; then
    set -- $(summary "$cache/trevo.times")
    report "trevo (null output)" "$1" "$2"
    awk -v a="$1" -v b="$mpg_cpu" 'BEGIN { printf "trevo/mpg123 ratio     %8.3f\n", a / b }'
fi
