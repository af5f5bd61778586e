#!/bin/sh
# Makes demo/sample.mp3: three seconds of a two-tone chord with a slow
# fade, synthesised by sox and encoded by lame at 128 kbit/s joint stereo.
set -eu
cd "$(dirname "$0")"
sox -n -r 44100 -c 2 -b 16 sample.wav synth 3 sine 440 sine 660 fade 0.2 3 0.5 gain -6
lame --quiet -b 128 -m j sample.wav sample.mp3
rm -f sample.wav
