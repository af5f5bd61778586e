// Output module selection and the command record's neutral values.
#include "src/audio/audio.h"

#include "src/i18n.h"

#include <strings.h>

#include <cstring>

const char *audio_error = nullptr;
const char *audio_warning = nullptr;

#ifdef TREVO_HAVE_ALSA
const audio_ctlfunc_t audio_device = audio_alsa;
#else
const audio_ctlfunc_t audio_device = nullptr;
#endif

namespace {

struct module_name {
    const char *name;
    audio_ctlfunc_t module;
};

// Type prefixes of "-o TYPE:PATH", searched in this order.
constexpr module_name audio_type_table[] = {
    {"cdda", audio_cdda}, {"aiff", audio_aiff}, {"wave", audio_wave}, {"wav", audio_wave},
    {"snd", audio_snd},   {"au", audio_snd},    {"raw", audio_raw},   {"pcm", audio_raw},
    {"hex", audio_hex},   {"null", audio_null}, {"nul", audio_null},
#ifdef TREVO_HAVE_ALSA
    {"alsa", audio_alsa},
#endif
};

constexpr char device_type[] = "alsa";

// File name extensions, searched in this order. "wave" and "null" are type
// names only.
constexpr module_name audio_extension_table[] = {
    {"cdr", audio_cdda}, {"cda", audio_cdda}, {"cdda", audio_cdda}, {"aif", audio_aiff}, {"aiff", audio_aiff},
    {"wav", audio_wave}, {"snd", audio_snd},  {"au", audio_snd},    {"raw", audio_raw},  {"pcm", audio_raw},
    {"out", audio_raw},  {"bin", audio_raw},  {"hex", audio_hex},   {"txt", audio_hex},
};

#ifdef TREVO_AUDIO_DEFAULT_ALSA
constexpr audio_ctlfunc_t audio_default_module = audio_alsa;
#else
constexpr audio_ctlfunc_t audio_default_module = audio_null;
#endif

}  // namespace

audio_ctlfunc_t audio_output(const char **path_ref)
{
    if (!path_ref || !*path_ref)
        return audio_default_module;

    const char *text = *path_ref;

    // An explicit type decides on its own; it never falls back to the extension.
    if (const char *colon = std::strchr(text, ':')) {
        std::size_t length = static_cast<std::size_t>(colon - text);
        *path_ref = colon + 1;
        for (const auto &row : audio_type_table) {
            if (std::strlen(row.name) == length && strncasecmp(row.name, text, length) == 0)
                return row.module;
        }
        *path_ref = text;
        return nullptr;
    }

    // A bare type name that has no file name's extension, as users type
    // it: "-o null", "-o alsa" (the default device).
    if (strcasecmp(text, "null") == 0) {
        *path_ref = text + std::strlen(text);
        return audio_null;
    }
#ifdef TREVO_HAVE_ALSA
    if (strcasecmp(text, device_type) == 0) {
        *path_ref = text + std::strlen(text);
        return audio_alsa;
    }
#endif

    // Only /dev/null means "no output"; any other device (/dev/stdout,
    // /dev/fd/3) is written like a file and needs a type or an extension.
    if (std::strcmp(text, "/dev/null") == 0)
        return audio_null;

    const char *dot = std::strrchr(text, '.');
    if (!dot)
        return nullptr;
    for (const auto &row : audio_extension_table) {
        if (strcasecmp(row.name, dot + 1) == 0)
            return row.module;
    }
    return nullptr;
}

bool audio_writes_file(audio_ctlfunc_t module)
{
    return module == audio_cdda || module == audio_aiff || module == audio_wave || module == audio_snd ||
           module == audio_raw || module == audio_hex;
}

bool audio_takes_float(audio_ctlfunc_t module) { return module != audio_cdda && module != audio_hex; }

const char *audio_float_refused() { return _("%s: this output format has no float samples"); }

bool audio_device_type(const char *text)
{
    const std::size_t length = sizeof device_type - 1;
    return text && strncasecmp(text, device_type, length) == 0 &&
           (text[length] == ':' || text[length] == '\0');
}

void audio_control_init(audio_control *control, audio_command command)
{
    control->command = command;
    switch (command) {
    case AUDIO_CMD_OPEN:
        control->open.path = nullptr;
        break;
    case AUDIO_CMD_SETUP:
        control->setup.channels = 0;
        control->setup.rate = 0;
        control->setup.bits = 0;
        control->setup.encoding = AUDIO_ENC_LINEAR;
        break;
    case AUDIO_CMD_WRITE:
        control->write.count = 0;
        control->write.left = nullptr;
        control->write.right = nullptr;
        control->write.quantize = AUDIO_QUANT_DITHER;
        control->write.stats = nullptr;
        break;
    case AUDIO_CMD_HALT:
        control->halt.discard = 0;
        break;
    case AUDIO_CMD_CLOSE:
        break;
    }
}
