// Placeholder until this module is written.
#include "src/audio.h"

int audio_null(audio_control *) { return 0; }
