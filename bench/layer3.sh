#!/bin/sh
# Layer III decoding speed of trevo against mpg123.
#
#   bench/layer3.sh [RUNS]     (from the source tree, after `make`)
#
# Generates two minutes of a music-like test signal with sox and encodes it
# with lame three ways into bench/cache/ (kept between runs, not committed):
# 128 kbit/s CBR joint stereo, -V 2 VBR, and 64 kbit/s at 22050 Hz (LSF).
# Each file is decoded several times by `mpg123 -t -q`, by the engine-only
# program build/bench/engine_bench (frame decoding and synthesis, no player;
# ENGINE_BENCH overrides its path) and by trevo with the null output, and
# the median CPU time (user + system), the ratio to mpg123 and the peak
# resident set size are printed. mpg123 and trevo get the file four times
# on one command line (and engine_bench runs four times) so that the times
# stand well above the timer's 10 ms resolution.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${BUILD:-$top/build}
engine=${ENGINE_BENCH:-$build/bench/engine_bench}
runs=${1:-5}
cache=$here/cache
src=$cache/music-120s.wav

for tool in sox lame mpg123; do
    command -v $tool >/dev/null 2>&1 || { echo "bench: $tool is not installed" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "bench: /usr/bin/time is not installed" >&2; exit 1; }

mkdir -p "$cache"
if [ ! -s "$src" ]; then
    echo "bench: generating $src" >&2
    # Two voices of sweeping tones with tremolo over pink noise, stereo.
    sox -R -n -r 44100 -c 2 -b 16 "$cache/tones.wav" synth 120 sine 220-1760 square 110-440 \
        tremolo 5 60 vol 0.4
    sox -R -n -r 44100 -c 2 -b 16 "$cache/noise.wav" synth 120 pinknoise vol 0.12
    sox -m "$cache/tones.wav" "$cache/noise.wav" "$src"
    rm -f "$cache/tones.wav" "$cache/noise.wav"
fi
encode() {
    [ -s "$cache/$1" ] || lame --quiet $2 "$src" "$cache/$1"
}
encode l3-128k.mp3 "-b 128 -m j"
encode l3-v2.mp3 "-V 2"
encode l3-lsf64k.mp3 "--resample 22050 -b 64"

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

printf '%-16s %-14s %9s %8s %10s\n' file decoder "cpu s" ratio "peak KiB"
for f in l3-128k.mp3 l3-v2.mp3 l3-lsf64k.mp3; do
    x=$cache/$f
    set -- $(measure mpg123 -t -q "$x" "$x" "$x" "$x")
    mpg=$1
    printf '%-16s %-14s %9.3f %8s %10d\n' "$f" "mpg123 -t" "$1" "1.000" "$2"
    if [ -x "$engine" ]; then
        set -- $(measure sh -c '"$0" "$1" && "$0" "$1" && "$0" "$1" && "$0" "$1"' "$engine" "$x")
        printf '%-16s %-14s %9.3f %8.3f %10d\n' "$f" "engine_bench" "$1" \
            "$(awk -v a="$1" -v b="$mpg" 'BEGIN { print a / b }')" "$2"
    fi
    # The program only counts when it really decodes the file.
    if "$build/trevo" "$x" >/dev/null 2>&1; then
        set -- $(measure "$build/trevo" "$x" "$x" "$x" "$x")
        printf '%-16s %-14s %9.3f %8.3f %10d\n' "$f" "trevo (null)" "$1" \
            "$(awk -v a="$1" -v b="$mpg" 'BEGIN { print a / b }')" "$2"
    fi
done
