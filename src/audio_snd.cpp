// Placeholder until this module is written.
#include "src/audio.h"

int audio_snd(audio_control *) { return 0; }
