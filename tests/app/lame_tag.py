#!/usr/bin/python3
# Prints the encoder information frame of an MP3 file as read by mutagen,
# one "name value" pair a line, for the encoder tag tests to compare with.
import sys

from mutagen.mp3 import MP3
from mutagen.mp3._util import XingHeader

path = sys.argv[1]
info = MP3(path).info
with open(path, "rb") as f:
    data = f.read()

# First frame: skip an ID3v2 tag if there is one.
start = 0
if data[:3] == b"ID3":
    size = 0
    for b in data[6:10]:
        size = (size << 7) | (b & 0x7F)
    start = 10 + size
while not (data[start] == 0xFF and (data[start + 1] & 0xE0) == 0xE0):
    start += 1

lsf = (data[start + 1] & 0x08) == 0
mono = (data[start + 3] >> 6) == 3
crc = (data[start + 1] & 0x01) == 0
side = (9 if mono else 17) if lsf else (17 if mono else 32)
offset = start + 4 + (2 if crc else 0) + side

import io
xing = XingHeader(io.BytesIO(data[offset:]))
print("offset", offset - start)
print("frames", xing.frames)
print("bytes", xing.bytes)
print("quality", xing.vbr_scale)
print("info", int(xing.is_info))
print("toc", " ".join(str(t) for t in xing.toc))
lame = xing.lame_header
if lame is not None:
    print("method", lame.vbr_method)
    print("lowpass", lame.lowpass_filter)
    print("radio", -1 if lame.track_gain_adjustment is None else round(lame.track_gain_adjustment * 10))
    print("radio_origin", lame.track_gain_origin)
    print("flags", lame.encoding_flags)
    print("ath", lame.ath_type)
    print("bitrate", lame.bitrate)
    print("delay", lame.encoder_delay_start)
    print("padding", lame.encoder_padding_end)
    print("source_rate", lame.source_sample_frequency_enum)
    print("stereo", lame.stereo_mode)
    print("preset", lame.preset_used)
    print("music_bytes", lame.music_length)
    print("music_crc", lame.music_crc)
    print("version", xing.lame_version_desc)
