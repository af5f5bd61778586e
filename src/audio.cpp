// Placeholder until this module is written.
#include "src/audio.h"

const char *audio_error = nullptr;
audio_ctlfunc_t audio_output(const char **) { return audio_null; }
void audio_control_init(audio_control *control, audio_command command) { *control = {}; control->command = command; }
