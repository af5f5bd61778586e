#!/bin/sh
# Decoding speed of trevo against mpg123 on a Layer II file.
#
#   bench/run.sh [RUNS]     (from the source tree, after `make`)
#
# Generates BENCH_SECONDS (default 600: long enough that the 10 ms
# resolution of the timings does not matter) of a music-like test signal
# with sox, encodes it with twolame at 192 kbit/s into bench/cache/ (kept
# between runs, not committed), then decodes it RUNS times (default 7)
# with each decoder and prints
# the median CPU time (user + system), the trevo/mpg123 ratio and the peak
# resident set size. trevo writes to the null output (no -o); mpg123 runs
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

# Prints "cpu_seconds peak_kb" of the median run (by CPU time) of a command.
measure() {
    i=0
    : > "$cache/times"
    while [ $i -lt "$runs" ]; do
        /usr/bin/time -f "%U %S %M" -o "$cache/time1" "$@" >/dev/null 2>&1 || {
            echo "bench: command failed: $*" >&2
            return 1
        }
        awk '{ printf "%.3f %d\n", $1 + $2, $3 }' "$cache/time1" >> "$cache/times"
        i=$((i + 1))
    done
    sort -n "$cache/times" | awk -v n="$runs" '
        { cpu[NR] = $1; if ($2 > rss) rss = $2 }
        END { printf "%s %d\n", cpu[int((n + 1) / 2)], rss }'
}

report() {
    printf '%-22s %8.3f s  %8d KiB\n' "$1" "$2" "$3"
}

set -- $(measure mpg123 -t -q "$mp2")
mpg_cpu=$1 mpg_rss=$2
report "mpg123 -t -q" "$mpg_cpu" "$mpg_rss"

if [ -x "$build/bench/engine_bench" ]; then
    set -- $(measure "$build/bench/engine_bench" "$mp2")
    report "engine_bench" "$1" "$2"
    awk -v a="$1" -v b="$mpg_cpu" 'BEGIN { printf "engine/mpg123 ratio    %8.3f\n", a / b }'
fi

# The program only counts when it really decodes the file.
if "$build/trevo" "$mp2" >/dev/null 2>&1; then
    set -- $(measure "$build/trevo" "$mp2")
    report "trevo (null output)" "$1" "$2"
    awk -v a="$1" -v b="$mpg_cpu" 'BEGIN { printf "trevo/mpg123 ratio     %8.3f\n", a / b }'
else
    echo "bench: $build/trevo does not decode yet; skipped" >&2
fi
