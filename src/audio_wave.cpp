// Placeholder until this module is written.
#include "src/audio.h"

int audio_wave(audio_control *) { return 0; }
