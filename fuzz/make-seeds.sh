#!/bin/bash
# Builds the fuzz targets' seed corpora in OUTDIR/<target>/ from the
# project's own material: the demo sample, the conformance vectors in
# tests/vectors/, short streams made here with lame and
# twolame (when installed), ID3 tags written by the tag tests' fixture
# script, the encoder information frames of the lame-made streams, and a
# few hand-written option values.
#
# Usage: fuzz/make-seeds.sh OUTDIR
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:?usage: make-seeds.sh OUTDIR}"
rm -rf "$out"
mkdir -p "$out/fuzz_frame" "$out/fuzz_decoder" "$out/fuzz_id3" "$out/fuzz_encoder_tag" "$out/fuzz_options" \
         "$out/fuzz_id3_file" "$out/fuzz_resample" "$out/fuzz_id3_compressed" "$out/fuzz_end_tags" \
         "$out/fuzz_playlist" "$out/fuzz_reader" "$out/fuzz_net"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Pieces of a stream: its head, and a slice from the middle so the seed
# starts off sync. Kept small, as libFuzzer likes them.
slice() {  # FILE NAME
    local size
    size=$(stat -c %s "$1")
    head -c 6000 "$1" > "$out/fuzz_frame/$2-head"
    if [ "$size" -gt 12000 ]; then
        dd if="$1" of="$out/fuzz_frame/$2-mid" iflag=skip_bytes,count_bytes \
           skip=$((size / 2)) count=4000 bs=4096 status=none
    fi
}

streams=("$src/demo/sample.mp3")
for f in "$src"/tests/vectors/*.bit; do
    [ -f "$f" ] && streams+=("$f")
done

if command -v sox >/dev/null; then
    sox -n -r 44100 -c 2 -b 16 "$work/s44.wav" synth 0.5 sine 440 sine 660 2>/dev/null
    sox -n -r 22050 -c 1 -b 16 "$work/m22.wav" synth 0.5 sine 300 2>/dev/null
    sox -n -r 8000 -c 1 -b 16 "$work/m8.wav" synth 0.5 sine 200 2>/dev/null
    sox -n -r 32000 -c 2 -b 16 "$work/s32.wav" synth 0.5 sine 500 sine 700 2>/dev/null
    if command -v lame >/dev/null; then
        lame --quiet -b 128 "$work/s44.wav" "$work/l-cbr.mp3"
        lame --quiet -V 2 -m j "$work/s44.wav" "$work/l-vbr.mp3"
        lame --quiet --abr 96 -m m "$work/s44.wav" "$work/l-abr-mono.mp3"
        lame --quiet -b 32 "$work/m22.wav" "$work/l-lsf.mp3"
        lame --quiet -b 16 "$work/m8.wav" "$work/l-25.mp3"
        lame --quiet -b 96 -m s -p "$work/s32.wav" "$work/l-crc.mp3"
        lame --quiet --freeformat -b 400 "$work/s44.wav" "$work/l-free.mp3" 2>/dev/null || true
        lame --quiet -V 5 --nores "$work/s44.wav" "$work/l-nores.mp3"
    fi
    if command -v twolame >/dev/null; then
        twolame --quiet -b 192 "$work/s44.wav" "$work/t-stereo.mp2"
        twolame --quiet -m j -b 160 -p -e c "$work/s44.wav" "$work/t-joint-crc.mp2"
        twolame --quiet -m d -b 192 "$work/s44.wav" "$work/t-dual.mp2"
        twolame --quiet --freeformat -b 450 "$work/s44.wav" "$work/t-free.mp2" 2>/dev/null || true
        twolame --quiet -m m -b 64 "$work/m22.wav" "$work/t-lsf.mp2"
        twolame --quiet -b 128 "$work/s32.wav" "$work/t-32k.mp2"
    fi
fi
for f in "$work"/*.mp3 "$work"/*.mp2; do
    [ -f "$f" ] && streams+=("$f")
done
for f in "${streams[@]}"; do
    slice "$f" "$(basename "$f")"
done

# The decoder target takes two bytes first: the read size and options.
prefixes=('\x10\x00' '\x40\x01' '\xff\xf2' '\x02\x03' '\x00\x80')
i=0
for f in "$out"/fuzz_frame/*; do
    { printf "${prefixes[$((i % 5))]}"; cat "$f"; } > "$out/fuzz_decoder/$(basename "$f")"
    i=$((i + 1))
done

# The reader target takes nine bytes first: the format and flags, and four
# seek targets (in units of 4 samples).
i=0
for f in "$out"/fuzz_frame/*-head; do
    { printf "\\x$(printf %02x $((i % 32)))\\x10\\x00\\x00\\x01\\x40\\x00\\x05\\x00"; head -c 8000 "$f"; } \
        > "$out/fuzz_reader/$(basename "$f")"
    i=$((i + 1))
done

# Encoder information frames: the first frame of each lame stream, from
# the end of its side information (the target's first byte is the skip).
for f in "$work"/l-*.mp3; do
    [ -f "$f" ] || continue
    /usr/bin/python3 - "$f" "$out/fuzz_encoder_tag/$(basename "$f")" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
h = data[:4]
lsf = (h[1] >> 3) & 1 == 0
mono = (h[3] >> 6) == 3
side = (9 if mono else 17) if lsf else (17 if mono else 32)
start = 4 + side + (2 if (h[1] & 1) == 0 else 0)
sig = data.find(b"Xing", 0, 200)
if sig < 0:
    sig = data.find(b"Info", 0, 200)
if sig < 0:
    sys.exit(0)
start = min(start, sig)
# One byte of skip, then the frame from its side information's end.
open(sys.argv[2], "wb").write(bytes([sig - start]) + data[start:start + 400])
PY
done

# Tags at the end of files: the last bytes of the committed fixtures with
# APEv2, Lyrics3v2 and ID3v1 tags, and their tags alone (from the end of
# the audio on), as the stream meets them.
for f in "$src"/tests/fixtures/end-*.mp3; do
    [ -f "$f" ] || continue
    name=$(basename "$f" .mp3)
    tail -c 700 "$f" > "$out/fuzz_end_tags/$name"
    plain=$(stat -c %s "$src/tests/fixtures/end-plain.mp3")
    tail -c +$((plain + 1)) "$f" > "$out/fuzz_end_tags/$name-tags"
done

# ID3 tags: the tag tests' fixtures on a short stream, each file cut to its
# tag, and the whole of a few files so tags before and after audio show.
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import mutagen' 2>/dev/null; then
    head -c 2000 "$src/demo/sample.mp3" > "$work/audio.mp3"
    mkdir -p "$work/tags"
    /usr/bin/python3 "$src/tests/id3/fixtures/make_tags.py" "$work/audio.mp3" "$work/tags" >/dev/null
    for f in "$work"/tags/*; do
        [ -f "$f" ] || continue
        name=$(basename "$f")
        /usr/bin/python3 - "$f" "$out/fuzz_id3/$name" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
if data[:3] == b"ID3":
    size = 10
    s = data[6:10]
    size += (s[0] << 21) | (s[1] << 14) | (s[2] << 7) | s[3]
    if data[5] & 0x10:
        size += 10
    open(sys.argv[2], "wb").write(data[:size])
if data[-128:-125] == b"TAG":
    open(sys.argv[2] + "-v1", "wb").write(data[-128:])
PY
        # Whole tagged files, cut short after the tag, for the file access.
        head -c 3000 "$f" > "$out/fuzz_id3_file/$name"
        tail -c 1200 "$f" > "$out/fuzz_id3_file/$name-tail"
    done
fi

# Option values: first byte picks decibels, hertz, start or playing time.
i=0
for v in $'\x00-3.5 dB' $'\x00+18' $'\x00nan' $'\x0144.1kHz' $'\x0132000 Hz' $'\x0165535' \
         $'\x021:02:03.5' $'\x0275/75+1:00-0.25' $'\x02-1:2:3' $'\x031/75' $'\x0399:59:59.999999999' \
         $'\x032147483647' $'\x030:0:' $'\x02+1+2+3.1'; do
    printf '%s' "$v" > "$out/fuzz_options/seed-$i"
    i=$((i + 1))
done

# Play lists: first byte picks the name (.m3u, .m3u8, .pls), then the text.
printf '\000#EXTM3U\n#EXTINF:12,Artist - Title\na.mp3\n\nsub/b.mp3\nhttp://h/c.mp3\n' > "$out/fuzz_playlist/m3u"
printf '\001\357\273\277caf\303\251.mp3\r\nfile:///x/y%%20z.mp3\r\n' > "$out/fuzz_playlist/m3u8"
printf '\002[playlist]\nFile2=b.mp3\nTitle2=B\nFile1=/a.mp3\nLength1=5\nNumberOfEntries=2\n' > "$out/fuzz_playlist/pls"

# Compressed frames: mode byte, stated size, text (fuzz/id3_compressed_input.h):
# true sizes deflated here, sizes near and far from the truth, and a zlib
# stream made by zlib itself taken as it is.
/usr/bin/python3 - "$out/fuzz_id3_compressed" <<'PY'
import struct, sys, zlib
seeds = [
    (6, 0, b"a compressed title"), (7, 0, b"two\0strings"), (6, 1, b"one more than true"),
    (7, 0xFF, b"one less than true"), (2, 0x7FFFFFFF, b"far too large"), (3, 0x04000001, b"just past"),
    (0, 0, zlib.compress(b"\0" + b"x" * 5000)), (1, 5001, zlib.compress(b"\0" + b"x" * 5000)),
]
for i, (mode, number, rest) in enumerate(seeds):
    open(f"{sys.argv[1]}/seed-{i}", "wb").write(bytes([mode]) + struct.pack(">I", number) + rest)
PY

# Resampler: rates (44100 to 48000, 48000 to 8000, 8000 to 65535), then
# blocks of a rising ramp.
/usr/bin/python3 - "$out/fuzz_resample" <<'PY'
import struct, sys
for i, (a, b) in enumerate([(36100, 47000), (40000, 7000), (0, 64535)]):
    data = struct.pack(">HH", a, b)
    for n in (1152, 576, 1, 0, 1152):
        data += struct.pack(">H", n) + b"".join(struct.pack(">i", k * 65536 * 16 - (1 << 28)) for k in range(n))
    open(f"{sys.argv[1]}/seed-{i}", "wb").write(data)
PY

# Server answers: heads of every kind, a piece-size byte, then a body with
# ICY blocks every 1000 bytes (fuzz/fuzz_net.cpp).
/usr/bin/python3 - "$out/fuzz_net" "$src/demo/sample.mp3" <<'PY'
import sys
audio = open(sys.argv[2], "rb").read()[:6000]
def icy(body, metaint, titles):
    out, k = b"", 0
    for at in range(0, len(body), metaint):
        out += body[at:at + metaint]
        meta = ("StreamTitle='%s';" % titles[k % len(titles)]).encode("latin-1") if titles else b""
        meta += b"\0" * (-len(meta) % 16)
        out += bytes([len(meta) // 16]) + meta
        k += 1
    return out
heads = [
    b"ICY 200 OK\nicy-metaint: 1000\nicy-name: Radio\nContent-Type: audio/mpeg\n\n",
    b"HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nicy-metaint:1000\r\nicy-br: 128\r\n\r\n",
    b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 6000\r\n\r\n",
    b"HTTP/1.1 302 Found\r\nLocation: /x.m3u\r\n\r\n",
    b"HTTP/1.0 200 OK\nicy-metaint: 0\nContent-Type: audio/x-mpegurl\n\n",
]
bodies = [icy(audio, 1000, ["One", "Caf\xe9 \u00e9"]), icy(audio, 1000, []), audio,
          b"#EXTM3U\n#EXT-X-TARGETDURATION:10\nseg.ts\n"]
i = 0
for head in heads:
    for body in bodies:
        open(f"{sys.argv[1]}/seed-{i}", "wb").write(head + bytes([i * 7 % 64]) + body)
        i += 1
PY

for d in "$out"/*/; do
    echo "$(basename "$d"): $(find "$d" -type f | wc -l) seeds"
done
