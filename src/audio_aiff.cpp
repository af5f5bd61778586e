// Placeholder until this module is written.
#include "src/audio.h"

int audio_aiff(audio_control *) { return 0; }
