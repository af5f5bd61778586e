// Start-up banner, version report and licence notice.
#include "src/version.h"

#include <cstring>

#include "engine/lyn.h"
#include "id3/id3.h"
#include "src/i18n.h"

// Build settings of the program (TREVO_VERSION comes from the build: the
// project version).
#define TREVO_YEARS "2026"
#define TREVO_HOLDER "The trevo developers"
#define TREVO_CONTACT "The trevo developers <trevo@example.org>"

// TREVO_VERSION has to be defined as a quoted string literal, since it is joined to its neighbour
// at compile time.
const char trevo_version[] = "trevo " TREVO_VERSION;
const char trevo_copyright[] = "Copyright (C) " TREVO_YEARS " " TREVO_HOLDER;
#ifdef TREVO_AUDIO_DEFAULT_ALSA
#define TREVO_AUDIO_DEFAULT "audio_alsa"  // the sound device "default"
#else
#define TREVO_AUDIO_DEFAULT "audio_null"
#endif
const char trevo_build[] = "NDEBUG AUDIO_DEFAULT=" TREVO_AUDIO_DEFAULT " ENABLE_NLS ";

void ver_banner(FILE *stream, const char *default_output)
{
    // N_ leaves a plain literal, which a static array's initializer needs; the translation is
    // looked up at each call, by _() below.
    static const char title[] = N_("trevo MPEG Audio Decoder");
    static const char holder[] = N_(TREVO_HOLDER);
    std::fprintf(stream, "%s %s - %s %s %s", _(title), gettext(TREVO_VERSION), _("Copyright (C)"),
                 gettext(TREVO_YEARS), _(holder));
    // The newline is held back until here so that the output name, when there is one, ends the
    // same line; null leaves that part out.
    if (default_output)
        std::fprintf(stream, _(" (output: %s)"), default_output);
    std::fputc('\n', stream);
    // Flushed so that the banner is out before whatever the program does next, even on a buffered
    // stream.
    std::fflush(stream);
}

void copyright(FILE *stream, const char *line)
{
    static const char prefix[] = "Copyright (C)";
    // sizeof counts the terminating null too, 14 in all. line + 13 then starts at the space before
    // the year, so the format puts none between its two strings.
    constexpr size_t prefix_length = sizeof prefix - 1;  // 13
    if (std::strncmp(line, prefix, prefix_length) == 0)
        std::fprintf(stream, "  %s%s\n", _("Copyright (C)"), line + prefix_length);
    else
        std::fprintf(stream, "  %s\n", line);
}

static void version_block(FILE *stream, const char *version, const char *line, const char *build)
{
    std::fprintf(stream, "%s\n", version);
    copyright(stream, line);
    std::fprintf(stream, "  %s: %s\n\n", _("Build options"), build);
}

void ver_version(FILE *stream)
{
    // Each block ends with an empty line, which separates it from the next.
    version_block(stream, lyn_version, lyn_copyright, lyn_build);
    version_block(stream, id3_version, id3_copyright, id3_build);
    version_block(stream, trevo_version, trevo_copyright, trevo_build);
}

void ver_license(FILE *stream)
{
    std::fputc('\n', stream);
    // The text is itself the format, so a translation must keep its single %s for the contact.
    std::fprintf(stream,
                 _("This program is free software; you can redistribute it and/or modify\n"
                   "it under the terms of the GNU General Public License as published by\n"
                   "the Free Software Foundation; either version 2 of the License, or\n"
                   "(at your option) any later version.\n"
                   "\n"
                   "This program is distributed in the hope that it will be useful,\n"
                   "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
                   "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the\n"
                   "GNU General Public License for more details.\n"
                   "\n"
                   "Send bug reports and questions to %s.\n"),
                 TREVO_CONTACT);
    std::fputc('\n', stream);
}
