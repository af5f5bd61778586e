#!/bin/bash
# Decoding speed and memory of trevo against mpg123 (and ffmpeg, when
# installed) on five kinds of MPEG audio file.
#
#   bench/bench.sh [RUNS]      (from the source tree; `make bench` builds
#                               the release program first and runs this)
#
# Inputs are made once into bench/cache/ (kept between runs, not committed)
# from two minutes of a music-like test signal made with sox:
#   128k-js    lame -b 128 -m j        Layer III CBR, joint stereo
#   v2         lame -V 2               Layer III VBR
#   320k       lame -b 320             Layer III CBR
#   lsf-64k    lame --resample 22050 -b 64   Layer III LSF, 22050 Hz
#   l2-192k    twolame -b 192          Layer II
#
# Each measurement decodes the file REPEAT times (default 6): trevo and
# mpg123 get it REPEAT times on one command line, ffmpeg (one input per
# process) is run REPEAT times in a row. That keeps the CPU times well above
# the 10 ms resolution of the timer. The decoders measured:
#   trevo null    build/trevo FILE...             (no -o: null output)
#   trevo WAVE    build/trevo -o cache/out.wav FILE...   (16-bit WAVE)
#   trevo 48k     build/trevo -R 48000 FILE...    (null output, every file
#                 converted to 48000 Hz: the cost of the rate converter)
#   trevo full    build/trevo --accuracy=full FILE...   (null output, the
#                 synthesis at full accuracy)
#   mpg123        mpg123 -t -q FILE...            (the yardstick)
#   ffmpeg        ffmpeg -v quiet -i FILE -f null -      (when installed)
# Every run takes each file through every decoder in turn, so that a change
# in the machine's load hits them all alike; RUNS runs (default 5) are made
# and the median CPU time (user + system) is reported, with the ratio of
# trevo to mpg123 (plain and full accuracy), the ratio of trevo -R 48000 to
# plain decoding (null), and the peak resident set size (largest over the
# runs).
#
# Environment: BUILD (build directory, default build), BENCH_RUNS (same as
# the argument), BENCH_REPEAT (decodes per measurement).
set -eu

here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
build=${BUILD:-build}
case $build in /*) ;; *) build=$top/$build ;; esac
trevo=$build/trevo
runs=${1:-${BENCH_RUNS:-5}}
repeat=${BENCH_REPEAT:-6}
cache=$here/cache

die() { echo "bench: $*" >&2; exit 1; }

case $runs in ''|*[!0-9]*|0) die "RUNS must be a positive number, not '$runs'" ;; esac
case $repeat in ''|*[!0-9]*|0) die "BENCH_REPEAT must be a positive number, not '$repeat'" ;; esac
for tool in sox lame twolame mpg123; do
    command -v $tool >/dev/null 2>&1 || die "$tool is not installed"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is not installed"
[ -x "$trevo" ] || die "$trevo is not built (run make bench)"
have_ffmpeg=0
command -v ffmpeg >/dev/null 2>&1 && have_ffmpeg=1
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[ "$build_type" = Release ] ||
    echo "bench: warning: $build is a '${build_type:-unknown}' build, not Release" >&2

# --- inputs ---------------------------------------------------------------

mkdir -p "$cache"
src=$cache/bench-music-120s.wav

# Makes $1 by running the rest of the line with "$1.tmp" in place of @OUT@,
# unless it is there already; an interrupted run leaves no half file.
make_input() {
    local out=$1 args=() a
    shift
    [ -s "$out" ] && return 0
    echo "bench: generating $out" >&2
    for a in "$@"; do args+=("${a//@OUT@/$out.tmp}"); done
    "${args[@]}" || die "could not generate $out"
    mv "$out.tmp" "$out"
}

need_src() {
    [ -s "$src" ] && return 0
    echo "bench: generating $src" >&2
    # Two voices of sweeping tones with tremolo over pink noise, stereo;
    # -R keeps the signal the same from one machine to the next.
    sox -R -n -r 44100 -c 2 -b 16 "$cache/tones.wav" synth 120 sine 220-1760 square 110-440 \
        tremolo 5 60 vol 0.4
    sox -R -n -r 44100 -c 2 -b 16 "$cache/noise.wav" synth 120 pinknoise vol 0.12
    sox -R -m "$cache/tones.wav" "$cache/noise.wav" "$src.tmp.wav"
    mv "$src.tmp.wav" "$src"
    rm -f "$cache/tones.wav" "$cache/noise.wav"
}

names=(128k-js v2 320k lsf-64k l2-192k)
files=()
for name in "${names[@]}"; do
    case $name in
    l2-*) f=$cache/bench-$name.mp2 ;;
    *) f=$cache/bench-$name.mp3 ;;
    esac
    files+=("$f")
    [ -s "$f" ] && continue
    need_src
    case $name in
    128k-js) make_input "$f" lame --quiet -b 128 -m j "$src" @OUT@ ;;
    v2) make_input "$f" lame --quiet -V 2 "$src" @OUT@ ;;
    320k) make_input "$f" lame --quiet -b 320 "$src" @OUT@ ;;
    lsf-64k) make_input "$f" lame --quiet --resample 22050 -b 64 "$src" @OUT@ ;;
    l2-192k) make_input "$f" twolame --quiet -b 192 "$src" @OUT@ ;;
    esac
done
rm -f "$src"

# --- measuring ------------------------------------------------------------

wav=$cache/out.wav
times=$cache/times
mkdir -p "$times"
timefile=$cache/time1
errfile=$cache/err1

# One timed run of a command: appends "cpu_seconds peak_kib" to file $1.
time_once() {
    local out=$1
    shift
    if ! /usr/bin/time -f "%U %S %M" -o "$timefile" "$@" </dev/null >/dev/null 2>"$errfile"; then
        echo "bench: command failed: $*" >&2
        tail -n 5 "$errfile" >&2
        exit 1
    fi
    awk '{ printf "%.2f %d\n", $1 + $2, $3 }' "$timefile" >> "$out"
}

# "median_cpu_seconds peak_kib" of a file of runs.
summary() {
    sort -n "$1" | awk '
        { cpu[NR] = $1; if ($2 > rss) rss = $2 }
        END {
            m = (NR % 2) ? cpu[(NR + 1) / 2] : (cpu[NR / 2] + cpu[NR / 2 + 1]) / 2
            printf "%.3f %d\n", m, rss
        }'
}

decoders=(trevo-null trevo-wav trevo-48k trevo-full mpg123)
[ $have_ffmpeg = 1 ] && decoders+=(ffmpeg)

# Runs decoder $1 on file $2, REPEAT decodes, timing into $3.
measure() {
    local dec=$1 f=$2 out=$3 list=() i
    for ((i = 0; i < repeat; i++)); do list+=("$f"); done
    case $dec in
    trevo-null) time_once "$out" "$trevo" "${list[@]}" ;;
    trevo-wav) time_once "$out" "$trevo" -o "$wav" "${list[@]}" ;;
    trevo-48k) time_once "$out" "$trevo" -R 48000 "${list[@]}" ;;
    trevo-full) time_once "$out" "$trevo" --accuracy=full "${list[@]}" ;;
    mpg123) time_once "$out" mpg123 -t -q "${list[@]}" ;;
    ffmpeg)
        time_once "$out" sh -c 'n=$1; while [ "$n" -gt 0 ]; do
            ffmpeg -v quiet -i "$2" -f null - || exit 1; n=$((n - 1)); done' sh "$repeat" "$f" ;;
    esac
}

for ((k = 0; k < ${#names[@]}; k++)); do
    for dec in "${decoders[@]}"; do : > "$times/${names[k]}.$dec"; done
done

echo "bench: $runs runs of ${#names[@]} files x ${#decoders[@]} decoders," \
    "$repeat decodes of 2:00 each per measurement" >&2
for ((r = 1; r <= runs; r++)); do
    echo "bench: run $r of $runs" >&2
    for ((k = 0; k < ${#names[@]}; k++)); do
        for dec in "${decoders[@]}"; do
            measure "$dec" "${files[k]}" "$times/${names[k]}.$dec"
        done
    done
done
rm -f "$wav" "$timefile" "$errfile"

# --- report ---------------------------------------------------------------

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
compiler=$("${compiler:-c++}" --version 2>/dev/null | head -n 1 || true)
model=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1 || true)
echo
echo "Machine: ${model:-unknown CPU}, $(nproc) cores; $(date -u '+%Y-%m-%d'); ${compiler:-unknown compiler}"
echo "Load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg 2>/dev/null || echo unknown)"
echo "Median CPU seconds (user + system) of $runs runs, each decoding the 2:00 file $repeat times;"
echo "peak resident set size in KiB."
echo
if [ $have_ffmpeg = 1 ]; then
    echo "| file | trevo null | trevo WAVE | trevo -R 48k | trevo full | mpg123 -t | ffmpeg | null / mpg123 | WAVE / mpg123 | -R 48k / null | full / mpg123 | trevo KiB | mpg123 KiB | ffmpeg KiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
else
    echo "| file | trevo null | trevo WAVE | trevo -R 48k | trevo full | mpg123 -t | null / mpg123 | WAVE / mpg123 | -R 48k / null | full / mpg123 | trevo KiB | mpg123 KiB |"
    echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
fi
for ((k = 0; k < ${#names[@]}; k++)); do
    n=${names[k]}
    read -r tn mn < <(summary "$times/$n.trevo-null")
    read -r tw mw < <(summary "$times/$n.trevo-wav")
    read -r tr mr < <(summary "$times/$n.trevo-48k")
    read -r tu mu < <(summary "$times/$n.trevo-full")
    read -r tm mm < <(summary "$times/$n.mpg123")
    tf=- mf=-
    [ $have_ffmpeg = 1 ] && read -r tf mf < <(summary "$times/$n.ffmpeg")
    awk -v n="$n" -v tn="$tn" -v tw="$tw" -v tr="$tr" -v tu="$tu" -v tm="$tm" -v tf="$tf" \
        -v mn="$mn" -v mw="$mw" -v mr="$mr" -v mu="$mu" -v mm="$mm" -v mf="$mf" -v ff=$have_ffmpeg 'BEGIN {
        ratio_n = tm > 0 ? sprintf("%.2f", tn / tm) : "-"
        ratio_w = tm > 0 ? sprintf("%.2f", tw / tm) : "-"
        ratio_r = tn > 0 ? sprintf("%.2f", tr / tn) : "-"
        ratio_u = tm > 0 ? sprintf("%.2f", tu / tm) : "-"
        peak = mn > mw ? mn : mw
        peak = mr > peak ? mr : peak
        peak = mu > peak ? mu : peak
        if (ff)
            printf "| %s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s | %s | %s | %s | %s | %d | %d | %d |\n",
                n, tn, tw, tr, tu, tm, tf, ratio_n, ratio_w, ratio_r, ratio_u, peak, mm, mf
        else
            printf "| %s | %.2f s | %.2f s | %.2f s | %.2f s | %.2f s | %s | %s | %s | %s | %d | %d |\n",
                n, tn, tw, tr, tu, tm, ratio_n, ratio_w, ratio_r, ratio_u, peak, mm
    }'
done
