#!/bin/bash
# Decoding speed and memory of trevo against mpg123 (and ffmpeg, when
# installed) on six kinds of MPEG audio file.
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
#   l1-384k    build/bench/make_stream  Layer I, 384 kbit/s joint stereo
#                                       (no Debian encoder writes Layer I:
#                                       the tests' stream synthesizer makes
#                                       two minutes at music-like levels)
#
# Each measurement decodes the file REPEAT times (default 6): trevo and
# mpg123 get it REPEAT times on one command line, ffmpeg (one input per
# process) is run REPEAT times in a row. Each command is timed by
# build/bench/cputime (bench/cputime.c: CPU and wall time from wait4, to the
# microsecond, and the peak resident set). The decoders measured:
#   trevo null    build/trevo FILE...             (no -o: null output)
#   trevo WAVE    build/trevo -o cache/trevo.wav FILE...   (16-bit WAVE,
#                 dithered, the default)
#   trevo float   build/trevo --float -o cache/trevo-float.wav FILE...
#                 (32-bit float WAVE: the cost of float output beside
#                 the 16-bit one)
#   trevo 48k     build/trevo -R 48000 FILE...    (null output, every file
#                 converted to 48000 Hz: the cost of the rate converter)
#   trevo full    build/trevo --accuracy=full FILE...   (null output, the
#                 synthesis at full accuracy)
#   mpg123 -t     mpg123 -t -q FILE...            (the yardstick: decoding
#                 alone)
#   mpg123 -w     mpg123 -q -w cache/mpg123.wav FILE...   (16-bit WAVE, the
#                 yardstick of trevo WAVE)
#   ffmpeg        ffmpeg -v quiet -i FILE -f null -      (when installed)
#   reader S16    build/bench/reader_bench read FILE...   (the engine's reader
#                 reading each file whole as 16-bit samples: against trevo
#                 null, the cost of the reader's interface)
# and, once per run of the script, the reader's seeks on a 2-hour VBR file
# (lame -V 2 of two hours of the same kind of signal, made once into
# cache/): a whole read, the first seek (which reads every frame header
# into the index) and 200 seeks to seeded random samples, each timed with
# the read of its first 64 samples (the run-up decoded there); see
# bench/reader_bench.c.
# The WAVE files are written into cache/, one file per measurement holding
# all REPEAT decodes, and removed before each measurement (untimed), so
# that every writer writes a new file on the same file system.
# Every run takes each file through every decoder in turn, so that a change
# in the machine's load hits them all alike; RUNS runs (default 5) are made
# and the median CPU time (user + system) is reported, with the ratios of
# trevo to mpg123 (null and full accuracy to mpg123 -t, WAVE to mpg123 -w),
# of float WAVE to 16-bit WAVE,
# the ratio of trevo -R 48000 to plain decoding (null), the median wall
# time of the two WAVE writers and its ratio, and the peak resident set size
# (largest over the runs; for trevo over null, WAVE and full, with -R 48000
# apart, and for mpg123 over -t and -w).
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
[ -x "$trevo" ] || die "$trevo is not built (run make bench)"
make_stream=$build/bench/make_stream
reader_bench=$build/bench/reader_bench
[ -x "$reader_bench" ] || die "$reader_bench is not built (run make bench)"
cputime=$build/bench/cputime
[ -x "$cputime" ] || die "$cputime is not built (run make bench)"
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

names=(128k-js v2 320k lsf-64k l2-192k l1-384k)
files=()
for name in "${names[@]}"; do
    case $name in
    l2-*) f=$cache/bench-$name.mp2 ;;
    l1-*) f=$cache/bench-$name.mp1 ;;
    *) f=$cache/bench-$name.mp3 ;;
    esac
    files+=("$f")
    [ -s "$f" ] && continue
    if [ $name = l1-384k ]; then
        [ -x "$make_stream" ] || die "$make_stream is not built (run make bench)"
        make_input "$f" "$make_stream" @OUT@
        continue
    fi
    need_src
    case $name in
    128k-js) make_input "$f" lame --quiet -b 128 -m j "$src" @OUT@ ;;
    v2) make_input "$f" lame --quiet -V 2 "$src" @OUT@ ;;
    320k) make_input "$f" lame --quiet -b 320 "$src" @OUT@ ;;
    lsf-64k) make_input "$f" lame --quiet --resample 22050 -b 64 "$src" @OUT@ ;;
    l2-192k) make_input "$f" twolame --quiet -b 192 "$src" @OUT@ ;;
    esac
done
long=$cache/bench-v2-2h.mp3
if [ ! -s "$long" ]; then
    echo "bench: generating $long (two hours, once)" >&2
    sox -R -n -r 44100 -c 2 -b 16 -t wav - synth 7200 sine 220-1760 square 110-440 tremolo 5 60 vol 0.4 |
        lame --quiet -V 2 - "$long.tmp" || die "could not generate $long"
    mv "$long.tmp" "$long"
fi
rm -f "$src"

# The machine and its load when the measuring starts (the load again at the
# end): other work on the machine shows in every figure.
cpu_model=$(sed -n 's/^model name[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1 || true)
cpu_family=$(sed -n 's/^cpu family[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1 || true)
cpu_number=$(sed -n 's/^model[[:space:]]*: *//p' /proc/cpuinfo 2>/dev/null | head -n 1 || true)
load_start=$(cut -d ' ' -f 1-3 /proc/loadavg 2>/dev/null || echo unknown)

# --- measuring ------------------------------------------------------------

trevo_wav=$cache/trevo.wav
trevo_float=$cache/trevo-float.wav
mpg123_wav=$cache/mpg123.wav
times=$cache/times
mkdir -p "$times"
timefile=$cache/time1

# One timed run of a command: appends "cpu_seconds wall_seconds peak_kib"
# to file $1.
time_once() {
    local out=$1
    shift
    if ! "$cputime" "$timefile" "$@"; then
        echo "bench: command failed: $*" >&2
        tail -n 5 "$timefile.err" >&2
        exit 1
    fi
    awk '{ printf "%.4f %.4f %d\n", $1 + $2, $3, $4 }' "$timefile" >> "$out"
}

# "median_cpu_seconds median_wall_seconds peak_kib" of a file of runs.
summary() {
    awk '
        function median(a, n,   i, j, t) {
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return (n % 2) ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        { cpu[NR] = $1; wall[NR] = $2; if ($3 > rss) rss = $3 }
        END { printf "%.3f %.3f %d\n", median(cpu, NR), median(wall, NR), rss }' "$1"
}

decoders=(trevo-null trevo-wav trevo-float trevo-48k trevo-full mpg123-t mpg123-w reader-s16)
[ $have_ffmpeg = 1 ] && decoders+=(ffmpeg)

# Runs decoder $1 on file $2, REPEAT decodes, timing into $3.
measure() {
    local dec=$1 f=$2 out=$3 list=() i
    for ((i = 0; i < repeat; i++)); do list+=("$f"); done
    case $dec in
    trevo-null) time_once "$out" "$trevo" -o null "${list[@]}" ;;
    trevo-wav)
        rm -f "$trevo_wav"
        time_once "$out" "$trevo" -o "$trevo_wav" "${list[@]}" ;;
    trevo-float)
        rm -f "$trevo_float"
        time_once "$out" "$trevo" --float -o "$trevo_float" "${list[@]}" ;;
    trevo-48k) time_once "$out" "$trevo" -o null -R 48000 "${list[@]}" ;;
    trevo-full) time_once "$out" "$trevo" -o null --accuracy=full "${list[@]}" ;;
    mpg123-t) time_once "$out" mpg123 -t -q "${list[@]}" ;;
    reader-s16) time_once "$out" "$reader_bench" read "${list[@]}" ;;
    mpg123-w)
        rm -f "$mpg123_wav"
        time_once "$out" mpg123 -q -w "$mpg123_wav" "${list[@]}" ;;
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
rm -f "$trevo_wav" "$trevo_float" "$mpg123_wav" "$timefile" "$timefile.err"

# --- report ---------------------------------------------------------------

compiler=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
compiler=$("${compiler:-c++}" --version 2>/dev/null | head -n 1 || true)
mpg123_version=$(mpg123 --version 2>/dev/null | head -n 1 || true)
ffmpeg_version=
[ $have_ffmpeg = 1 ] && ffmpeg_version=$(ffmpeg -version 2>/dev/null | awk 'NR == 1 { print $1, $3 }' || true)
echo
echo "Machine: ${cpu_model:-unknown CPU}${cpu_family:+ (family $cpu_family, model ${cpu_number:-?})}," \
    "$(nproc) cores; $(date -u '+%Y-%m-%d'); ${compiler:-unknown compiler};" \
    "${mpg123_version:-mpg123}${ffmpeg_version:+; $ffmpeg_version}"
echo "Load average (1, 5, 15 minutes) at the start: $load_start; at the end:" \
    "$(cut -d ' ' -f 1-3 /proc/loadavg 2>/dev/null || echo unknown)"
echo "$runs runs, each decoding the 2:00 file $repeat times per measurement. Columns:"
echo "- trevo null, trevo WAVE, trevo float, trevo -R 48k, trevo full, mpg123 -t, mpg123 -w, ffmpeg:"
echo "  median CPU seconds (user + system) of null output, 16-bit dithered WAVE to a file, 32-bit"
echo "  float WAVE to a file (--float), null output at 48000 Hz, null output at --accuracy=full;"
echo "  mpg123 decoding alone, mpg123 16-bit WAVE to a file; ffmpeg to its null muxer;"
echo "- null / mpg123 -t, WAVE / mpg123 -w, full / mpg123 -t, -R 48k / null, float / WAVE: ratios of"
echo "  those CPU times;"
echo "- WAVE wall, mpg123 -w wall: median elapsed seconds of the two WAVE writers, and their ratio;"
echo "- KiB: peak resident set size, the largest of the runs (trevo: of null, WAVE and full; mpg123: of"
echo "  -t and -w; -R 48k apart, with the rate converter's buffers)."
echo
head="| file | trevo null | trevo WAVE | trevo float | trevo -R 48k | trevo full | mpg123 -t | mpg123 -w |"
rule="|---|---:|---:|---:|---:|---:|---:|---:|"
[ $have_ffmpeg = 1 ] && head="$head ffmpeg |" && rule="$rule---:|"
head="$head null / mpg123 -t | WAVE / mpg123 -w | full / mpg123 -t | -R 48k / null | float / WAVE |"
head="$head WAVE wall | mpg123 -w wall | WAVE wall / mpg123 -w wall | trevo KiB | -R 48k KiB | mpg123 KiB |"
rule="$rule---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
[ $have_ffmpeg = 1 ] && head="$head ffmpeg KiB |" && rule="$rule---:|"
echo "$head"
echo "$rule"
for ((k = 0; k < ${#names[@]}; k++)); do
    n=${names[k]}
    read -r tn _ mn < <(summary "$times/$n.trevo-null")
    read -r tw ww mw < <(summary "$times/$n.trevo-wav")
    read -r tl _ _ < <(summary "$times/$n.trevo-float")
    read -r tr _ mr < <(summary "$times/$n.trevo-48k")
    read -r tu _ mu < <(summary "$times/$n.trevo-full")
    read -r tm _ mm < <(summary "$times/$n.mpg123-t")
    read -r tx wx mx < <(summary "$times/$n.mpg123-w")
    tf=- mf=-
    [ $have_ffmpeg = 1 ] && read -r tf _ mf < <(summary "$times/$n.ffmpeg")
    awk -v n="$n" -v tn="$tn" -v tw="$tw" -v tl="$tl" -v tr="$tr" -v tu="$tu" -v tm="$tm" -v tx="$tx" -v tf="$tf" \
        -v ww="$ww" -v wx="$wx" -v mn="$mn" -v mw="$mw" -v mr="$mr" -v mu="$mu" -v mm="$mm" -v mx="$mx" \
        -v mf="$mf" -v ff=$have_ffmpeg '
        function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
        function max(a, b) { return a > b ? a : b }
        BEGIN {
            line = sprintf("| %s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s | %.3f s |", n, tn, tw, tl, tr, tu, tm, tx)
            if (ff)
                line = line sprintf(" %.3f s |", tf)
            line = line sprintf(" %s | %s | %s | %s | %s |", ratio(tn, tm), ratio(tw, tx), ratio(tu, tm), ratio(tr, tn), ratio(tl, tw))
            line = line sprintf(" %.2f s | %.2f s | %s |", ww, wx, ratio(ww, wx))
            line = line sprintf(" %d | %d | %d |", max(max(mn, mw), mu), mr, max(mm, mx))
            if (ff)
                line = line sprintf(" %d |", mf)
            print line
    }'
done

# The reader: whole files as 16-bit samples against trevo's null decode,
# and its seeks on the 2-hour VBR file.
echo
echo "The reader (reader_bench read: each file read whole as S16) against trevo null, median CPU seconds:"
echo
echo "| file | trevo null | reader S16 | reader / null |"
echo "|---|---:|---:|---:|"
for ((k = 0; k < ${#names[@]}; k++)); do
    n=${names[k]}
    read -r tn _ _ < <(summary "$times/$n.trevo-null")
    read -r ts _ _ < <(summary "$times/$n.reader-s16")
    awk -v n="$n" -v tn="$tn" -v ts="$ts" 'BEGIN { r = tn > 0 ? sprintf("%.3f", ts / tn) : "-"
        printf "| %s | %.3f s | %.3f s | %s |\n", n, tn, ts, r }'
done
read -r _ decode _ first _ ratio _ median _ worst < <("$reader_bench" seek "$long" 200)
echo
echo "Seeks on a 2-hour VBR file (lame -V 2): whole read $decode s; first seek $first ms" \
    "($ratio of the whole read); 200 later seeks to random samples: median $median ms, slowest $worst ms."

# --- the Python package ---------------------------------------------------
# trevo.load beside soundfile.read and pydub, threads, and trevo.scan on
# LocalClusters: python/bench.py, where the build has the package (the
# interpreter it was built for is in build/python/interpreter).
if [ -f "$build/python/interpreter" ]; then
    echo
    PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" "$(cat "$build/python/interpreter")" \
        "$top/python/bench.py" --runs "$runs" "${files[@]}"
else
    echo "bench: no Python package in $build (python3-pybind11, python3-numpy, python3-dev)" >&2
fi
