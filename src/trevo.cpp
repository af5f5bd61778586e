// Command line front end: message catalogue set-up, options, value
// readers, usage and help, and the program driver with its exit status.
#include "src/trevo.h"

#include <getopt.h>
#include <unistd.h>

#include <cctype>
#include <clocale>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <vector>

#include "src/audio/audio.h"
#include "src/i18n.h"
#include "src/message.h"
#include "src/net/net.h"
#include "src/player.h"
#include "src/playlist/playlist.h"
#include "src/termtext.h"
#include "src/version.h"

#ifndef LOCALE_DIR
// Used when the build does not define LOCALE_DIR. trevo_main hands it to bindtextdomain as the
// directory of the message catalogues.
#define LOCALE_DIR "/usr/local/share/locale"
#endif

// Holds until trevo_main points it at argv[0]. The string is not copied, so it must outlive the
// messages that print it.
const char *argv0 = "trevo";
fatal_exit_fn fatal_exit = std::exit;

namespace {

// Values getopt_long returns for the options without a short letter.
enum : int {
    OPT_ANCILLARY_OUTPUT = 256,
    OPT_DISPLAY_TIME,
    OPT_DOWNSAMPLE,
    OPT_FADE_IN,
    OPT_LICENSE,
    OPT_TTY_CONTROL,
    OPT_NO_TTY_CONTROL,
    OPT_AMPLIFY,
    OPT_ATTENUATE,
    OPT_GAPLESS,
    OPT_ACCURACY,
    OPT_NO_GAPLESS,
    OPT_CHECK,
    OPT_FLOAT,
    OPT_LIST,
};

const char short_options[] = "vqQio:b:R:da:A:G::12mSs:t:zr::TVh@:";

// New names go at the end: an abbreviation of the names before
// `established_options` keeps naming what it named before (see
// resolve_established).
constexpr struct option long_options[] = {
    {"adjust-volume", required_argument, nullptr, 'A'},
    {"amplify", required_argument, nullptr, OPT_AMPLIFY},
    {"ancillary-output", required_argument, nullptr, OPT_ANCILLARY_OUTPUT},
    {"attenuate", required_argument, nullptr, OPT_ATTENUATE},
    {"bit-depth", required_argument, nullptr, 'b'},
    {"display-time", required_argument, nullptr, OPT_DISPLAY_TIME},
    {"downsample", no_argument, nullptr, OPT_DOWNSAMPLE},
    {"fade-in", optional_argument, nullptr, OPT_FADE_IN},
    {"help", no_argument, nullptr, 'h'},
    {"ignore-crc", no_argument, nullptr, 'i'},
    {"left", no_argument, nullptr, '1'},
    {"license", no_argument, nullptr, OPT_LICENSE},
    {"mono", no_argument, nullptr, 'm'},
    {"no-dither", no_argument, nullptr, 'd'},
    {"output", required_argument, nullptr, 'o'},
    {"pre-amp", required_argument, nullptr, 'a'},
    {"quiet", no_argument, nullptr, 'q'},
    {"repeat", optional_argument, nullptr, 'r'},
    {"replay-gain", optional_argument, nullptr, 'G'},
    {"right", no_argument, nullptr, '2'},
    {"sample-rate", required_argument, nullptr, 'R'},
    {"show-tags-only", no_argument, nullptr, 'T'},
    {"shuffle", no_argument, nullptr, 'z'},
    {"start", required_argument, nullptr, 's'},
    {"stereo", no_argument, nullptr, 'S'},
    {"time", required_argument, nullptr, 't'},
    {"verbose", no_argument, nullptr, 'v'},
    {"version", no_argument, nullptr, 'V'},
    {"very-quiet", no_argument, nullptr, 'Q'},
    {"tty-control", no_argument, nullptr, OPT_TTY_CONTROL},
    {"no-tty-control", no_argument, nullptr, OPT_NO_TTY_CONTROL},
    {"gapless", no_argument, nullptr, OPT_GAPLESS},
    {"accuracy", required_argument, nullptr, OPT_ACCURACY},
    {"no-gapless", no_argument, nullptr, OPT_NO_GAPLESS},
    {"check", no_argument, nullptr, OPT_CHECK},
    {"list", required_argument, nullptr, OPT_LIST},
    {"float", no_argument, nullptr, OPT_FLOAT},
    {nullptr, 0, nullptr, 0},
};

// The names that earlier releases had: everything up to "accuracy".
constexpr size_t established_options = 33;
static_assert(long_options[established_options - 1].val == OPT_ACCURACY, "the last established name");

// The entry that getopt_long takes an abbreviation to among the first
// `count` names: the one entry whose name it begins, or several that all
// mean the same; null when it names none or is ambiguous.
const struct option *abbreviated(const char *name, size_t length, size_t count)
{
    const struct option *found = nullptr;
    for (size_t i = 0; i < count; ++i) {
        const struct option &o = long_options[i];
        if (std::strncmp(o.name, name, length) != 0)
            continue;
        if (std::strlen(o.name) == length)
            return &o;
        if (found && (found->has_arg != o.has_arg || found->flag != o.flag || found->val != o.val))
            return nullptr;
        if (!found)
            found = &o;
    }
    return found;
}

// getopt_long calls an abbreviation that begins several names ambiguous,
// so a new name would break an abbreviation that users have typed for
// years ("--f" for --fade-in beside --float). Before parsing, every long
// option that abbreviates exactly one established name (and is not a whole
// name) is written out in full. The walk follows getopt's reading of the
// arguments: the values of options are passed over, and so is everything
// after "--", or after the first operand where POSIXLY_CORRECT is set.
void resolve_established(int argc, char **argv, std::deque<std::string> &storage)
{
    const bool posix = std::getenv("POSIXLY_CORRECT") != nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (std::strcmp(a, "--") == 0)
            break;
        if (a[0] == '-' && a[1] == '-') {
            const char *eq = std::strchr(a + 2, '=');
            const size_t length = eq ? static_cast<size_t>(eq - (a + 2)) : std::strlen(a + 2);
            const size_t all = sizeof long_options / sizeof long_options[0] - 1;
            const struct option *o = abbreviated(a + 2, length, all);
            if (!o) {
                o = abbreviated(a + 2, length, established_options);
                if (o) {
                    storage.push_back(std::string("--") + o->name + (eq ? eq : ""));
                    argv[i] = storage.back().data();
                }
            }
            if (o && o->has_arg == required_argument && !eq)
                ++i;  // its value
        } else if (a[0] == '-' && a[1] != '\0') {
            for (const char *c = a + 1; *c; ++c) {
                const char *spec = std::strchr(short_options, *c);
                if (spec && spec[1] == ':' && spec[2] != ':') {
                    if (c[1] == '\0')
                        ++i;  // its value is the next argument
                    break;
                }
            }
        } else if (posix) {
            break;
        }
    }
}

// Kept as text because it serves twice: the help prints it, and parse_options sends it through
// read_time_spec like a typed value, where 0 * 60 + 5 gives 5 seconds.
const char default_fade_in[] = "0:05";

// The lists named with -@, in the order given.
std::vector<const char *> list_options;

const char *skip_space(const char *p)
{
    // The cast matters: isspace is undefined for negative values, which a plain char can hold for
    // bytes above 127. The terminating null is not a space, so the loop stops there.
    while (std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// True when `arg` is a non-empty prefix of `word`.
bool is_prefix(const char *arg, const char *word)
{
    // Without the length test an empty value would match the first word it is compared with, since
    // strncmp over 0 characters reports equality. A value longer than the word fails: "fullest"
    // differs from "full" where the word ends.
    size_t n = std::strlen(arg);
    return n > 0 && std::strncmp(arg, word, n) == 0;
}

}  // namespace

// Prints the program name, the message and a line end to stderr, so formats carry no "\n" of their
// own. Callers go on after the call as if their value were good, which holds because control does
// not come back.
void fatal_error(const char *format, ...)
{
    std::fprintf(stderr, "%s: ", argv0);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
    // The message is complete and va_end has run by now, so a hook may leave by unwinding.
    fatal_exit(1);
    // A replacement hook must not return; end here if one does.
    std::exit(1);
}

// Same layout as fatal_error, but it returns, so the caller has to settle on a value to go on
// with.
void warning_message(const char *format, ...)
{
    std::fprintf(stderr, "%s: ", argv0);
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
    std::fputc('\n', stderr);
}

// Reads a number, then an optional "dB" in either case with spaces around it. strtod follows the
// locale set in trevo_main, so the decimal point may be a comma.
double read_decibels(const char *text, int direction)
{
    char *end;
    double value = std::strtod(text, &end);
    const char *p = skip_space(end);
    if (strncasecmp(p, "dB", 2) == 0)
        p = skip_space(p + 2);
    if (*p)
        fatal_error(_("invalid decibel specification \"%s\""), text);
    // The direction is applied before the range check, so the limits hold for the final value: 20
    // as an attenuation becomes -20 and passes, 20 as an amplification is over 18 and is refused.
    if (direction > 0)
        value = std::fabs(value);
    else if (direction < 0)
        value = -std::fabs(value);
    // Written so that a NaN fails the check as well.
    if (!(value >= -175 && value <= 18))
        fatal_error(_("decibel value must be in the range %+d to %+d dB"), -175, 18);
    return value;
}

// Rates -R takes: what sound devices and the file formats offer, up to
// 192 kHz.
constexpr unsigned RATE_REQUEST_MIN = 1000, RATE_REQUEST_MAX = 192000;

// Reads a number, an optional "k" and an optional "Hz", in either case and with spaces between.
// "48 kHz" is read as 48, scaled to 48000, and "Hz" is then skipped.
unsigned read_hertz(const char *text)
{
    char *end;
    double value = std::strtod(text, &end);
    const char *p = skip_space(end);
    if (*p == 'k' || *p == 'K') {
        // Scaling comes before the range check, so the limits are always compared in hertz: "0.5k"
        // is 500 and is refused.
        value *= 1000;
        p = skip_space(p + 1);
    }
    if (strncasecmp(p, "Hz", 2) == 0)
        p = skip_space(p + 2);
    if (*p)
        fatal_error(_("invalid hertz specification \"%s\""), text);
    // The negated form also refuses NaN, for which both comparisons are false. It also keeps the
    // conversion below within the range of unsigned.
    if (!(value >= RATE_REQUEST_MIN && value <= RATE_REQUEST_MAX))
        fatal_error(_("hertz value must be in the range %u to %u Hz"), RATE_REQUEST_MIN, RATE_REQUEST_MAX);
    // Adding 0.5 rounds to the nearest hertz. A product such as 44.1 * 1000 may land just under
    // the whole number, and plain truncation would then lose one hertz.
    return static_cast<unsigned>(value + 0.5);
}

// A sum of terms, each [+|-]H:M:S with an optional decimal fraction or a
// "/DENOMINATOR" that makes the whole-seconds part a rational number of
// seconds (1/75 is one CD frame). Values beyond the 32-bit seconds range
// and zero denominators are refused rather than wrapped or dropped.
lyn_timer_t read_time_spec(const char *text, const char *what, bool positive)
{
    // Quotes the whole text rather than the rest still unread. It ends in fatal_error, so the code
    // after a call to it can count on a good value.
    auto invalid = [&]() { fatal_error(_("invalid %s specification \"%s\""), what, text); };
    // Moves the caller's position past the digits. Where there are none strtol gives 0 and the
    // position stays, so ":30" means 30 seconds. strtol accepts a sign of its own, which is why
    // negative results are refused: "--5" fails here.
    auto read_number = [&](const char *&p) -> int64_t {
        char *end;
        long n = std::strtol(p, &end, 10);
        if (n < 0 || n > INT32_MAX)
            invalid();
        p = end;
        return n;
    };
    // An upper bound is enough, as the values checked are built from non-negative numbers.
    // Checking after each step keeps the next multiplication by 60 well inside 64 bits.
    auto check_range = [&](int64_t v) {
        if (v > INT32_MAX)
            invalid();
    };

    // The locale's decimal point is accepted beside ".", so "1,5" works where the comma is the
    // decimal sign.
    const char *point = std::localeconv()->decimal_point;
    size_t point_length = point ? std::strlen(point) : 0;

    lyn_timer_t total = lyn_timer_zero;
    const char *p = skip_space(text);
    // Each pass reads one term and adds it to the total: "1:00-0:05" gives 60 - 5 = 55 seconds. A
    // space before a sign ends the sum, so "1 +2" is refused as trailing text.
    for (;;) {
        bool negative = false;
        if (*p == '+') {
            ++p;
        } else if (*p == '-') {
            negative = true;
            ++p;
        }

        int64_t whole = read_number(p);
        // Each colon multiplies what came before by 60: "1:02:03" goes 1, 60, 62, 3720, 3723.
        // Fields may exceed 59, so "90:00" is 5400 seconds.
        while (*p == ':') {
            ++p;
            whole *= 60;
            check_range(whole);
            // A colon may end the number: "2:" is 120 seconds. The test also stops strtol from
            // taking a sign as part of the field, so in "1:-5" the "-5" becomes a term of its own
            // and the result is 55.
            if (!std::isdigit(static_cast<unsigned char>(*p)))
                break;
            whole += read_number(p);
            check_range(whole);
        }

        int32_t seconds = static_cast<int32_t>(whole);
        uint32_t numer = 0, denom = 0;
        bool dot = *p == '.';
        if (dot || (point_length && std::strncmp(p, point, point_length) == 0)) {
            p += dot ? 1 : point_length;
            // Nine digits are finer than one tick; later ones are dropped.
            unsigned digits = 0;
            uint32_t scale = 1;
            while (std::isdigit(static_cast<unsigned char>(*p))) {
                // ".25" gives numer 25 and scale 100. At nine digits scale is 1000000000, which
                // still fits 32 bits; a tenth digit would overflow it. Further digits are passed
                // over so that they do not count as trailing text.
                if (digits < 9) {
                    numer = numer * 10 + static_cast<uint32_t>(*p - '0');
                    scale *= 10;
                }
                ++digits;
                ++p;
            }
            // A point with no digits after it leaves both fraction values at 0, the same as a term
            // written without a fraction.
            if (digits)
                denom = scale;
        } else if (*p == '/') {
            ++p;
            int64_t d = read_number(p);
            if (d == 0)
                invalid();
            // The whole part moves into the numerator and seconds is cleared below, or it would
            // count twice. "150/75" is 2 seconds and "1:00/75" is 60/75, or 0.8 seconds. A decimal
            // fraction cannot be combined with a denominator: "1.5/75" stops at the slash and is
            // refused.
            numer = static_cast<uint32_t>(whole);
            denom = static_cast<uint32_t>(d);
            seconds = 0;
        }

        lyn_timer_t term;
        lyn_timer_set(&term, seconds, numer, denom);
        if (negative)
            lyn_timer_negate(&term);
        // Works out in 64 bits the seconds that lyn_timer_add will produce, with a carry when the
        // ticks fill a second: 1.5 + 2.5 is 1 + 2 + 1 = 4. The check has to come before the
        // addition. It covers partial sums too, so "2147483647+1-1" is refused although its result
        // would fit.
        int64_t sum = static_cast<int64_t>(total.secs) + term.secs +
                      (total.ticks + term.ticks >= LYN_TICKS_PER_SECOND ? 1 : 0);
        // The magnitude must stay representable, so the most negative
        // seconds value is out as well.
        if (sum > INT32_MAX || sum <= INT32_MIN)
            invalid();
        lyn_timer_add(&total, term);

        if (*p != '+' && *p != '-')
            break;
    }
    p = skip_space(p);
    if (*p)
        invalid();
    // Compared on the final sum, so "5-5" is refused as well as "0". Callers that pass false have
    // to cope with zero and negative times.
    if (positive && lyn_timer_compare(total, lyn_timer_zero) <= 0)
        fatal_error(_("%s must be positive"), what);
    return total;
}

void print_usage_text(bool full)
{
    if (!full) {
        std::fprintf(stderr, _("Usage: %s [OPTIONS] FILE [...]\n"), argv0);
        std::fprintf(stderr, _("Try `%s --help' for more information.\n"), argv0);
        return;
    }

    FILE *out = stdout;
    std::fprintf(out, _("Usage: %s [OPTIONS] FILE [...]\n"), argv0);
    std::fputs(_("Decode and play MPEG audio FILE(s).\n"), out);

    std::fputs(_("\nVerbosity:\n"), out);
    std::fputs(_("  -v, --verbose                show status while decoding\n"), out);
    std::fputs(_("  -q, --quiet                  be quiet but show warnings\n"), out);
    std::fputs(_("  -Q, --very-quiet             be quiet and do not show warnings\n"), out);
    std::fputs(_("      --display-time=MODE      use default verbose time display MODE\n"
                 "                                 (remaining, current, overall)\n"),
               out);

    std::fputs(_("\nDecoding:\n"), out);
    std::fputs(_("      --downsample             reduce sample rate 2:1\n"), out);
    std::fputs(_("      --gapless                drop the encoder's delay and padding (default)\n"), out);
    std::fputs(_("      --no-gapless             keep the encoder's delay and padding\n"), out);
    std::fputs(_("  -i, --ignore-crc             ignore CRC errors\n"), out);
    std::fputs(_("      --ancillary-output=PATH  write ancillary data to PATH\n"), out);
    std::fputs(_("      --accuracy=MODE          decode with MODE accuracy\n"
                 "                                 (limited, full)\n"),
               out);

    std::fputs(_("      --check                  decode without output; exit status 3 when a\n"
                 "                                 frame is damaged\n"),
               out);

    std::fputs(_("\nAudio output:\n"), out);
    std::fputs(_("  -o, --output=[TYPE:]PATH     write output to PATH with format TYPE (below)\n"), out);
    std::fputs(_("  -b, --bit-depth=DEPTH        request DEPTH bits per sample\n"), out);
    std::fputs(_("      --float                  write 32-bit floating-point samples\n"), out);
    std::fputs(_("  -R, --sample-rate=HERTZ      request HERTZ samples per second\n"), out);
    std::fputs(_("  -d, --no-dither              do not dither output PCM samples\n"), out);
    std::fprintf(out, _("      --fade-in[=DURATION]     fade-in songs over DURATION (default %s)\n"),
                 default_fade_in);
    std::fputs(_("  -a, --pre-amp=DECIBELS       change the level by DECIBELS (signed: -6 is softer)\n"),
               out);
    std::fputs(_("      --attenuate=DECIBELS     attenuate signal by DECIBELS (-)\n"), out);
    std::fputs(_("      --amplify=DECIBELS       amplify signal by DECIBELS (+)\n"), out);
    std::fputs(_("  -A, --adjust-volume=DECIBELS override per-file volume adjustments\n"), out);
    std::fputs(_("  -G, --replay-gain[=PROFILE]  enable Replay Gain volume adjustments using\n"
                 "                                 PROFILE (radio, audiophile)\n"),
               out);

    std::fputs(_("\nChannel selection:\n"), out);
    std::fputs(_("  -1, --left                   output first (left) channel only\n"), out);
    std::fputs(_("  -2, --right                  output second (right) channel only\n"), out);
    std::fputs(_("  -m, --mono                   mix left and right channels for monaural output\n"), out);
    std::fputs(_("  -S, --stereo                 force stereo output\n"), out);

    std::fputs(_("\nPlayback:\n"), out);
    std::fputs(_("  -s, --start=TIME             skip to begin at TIME (HH:MM:SS.DDD)\n"), out);
    std::fputs(_("  -t, --time=DURATION          play only for DURATION (HH:MM:SS.DDD)\n"), out);
    std::fputs(_("  -z, --shuffle                randomize file list\n"), out);
    std::fputs(_("  -r, --repeat[=MAX]           play files MAX times, or indefinitely\n"), out);
    std::fputs(_("      --tty-control            enable keyboard controls\n"), out);
    std::fputs(_("      --no-tty-control         disable keyboard controls\n"), out);
    std::fputs(_("  -@, --list=FILE              play the files FILE lists (M3U, PLS; - for stdin)\n"), out);

    std::fputs(_("\nMiscellaneous:\n"), out);
    std::fputs(_("  -T, --show-tags-only         show ID3/encoder tags only (do not decode)\n"), out);
    std::fputs(_("  -V, --version                display version number and exit\n"), out);
    std::fputs(_("      --license                show copyright/license message and exit\n"), out);
    std::fputs(_("  -h, --help                   display this help and exit\n"), out);

    std::fputs(_("\nSupported output formats:\n"), out);
    std::fputs(_("  cdda    CD audio, 16-bit big-endian 44100 Hz stereo PCM (*.cdr, *.cda)\n"), out);
    std::fputs(_("  aiff    Audio IFF, [16-bit] PCM (*.aif, *.aiff)\n"), out);
    std::fputs(_("  wave    Microsoft RIFF/WAVE, [16-bit] PCM (*.wav)\n"), out);
    std::fprintf(out, _("  snd     Sun/NeXT audio, 8-bit ISDN %s (*.au, *.snd)\n"), _("mu-law"));
    std::fputs(_("  raw     binary [16-bit] host-endian linear PCM\n"), out);
    std::fputs(_("  hex     ASCII hexadecimal [24-bit] linear PCM\n"), out);
    std::fputs(_("  null    no output (decode only)\n"), out);
    if (audio_device)
        std::fputs(_("  alsa    ALSA sound device named by PATH (empty or - for \"default\")\n"), out);
    // The output without -o; a bare type name ("-o null") needs no colon.
    if (audio_output(nullptr) == audio_null)
        std::fputs(_("\nWithout -o the output is null (decode only).\n"), out);
    else
        std::fputs(_("\nWithout -o the output is the sound device alsa:default; -o null decodes only.\n"),
                   out);
}

int parse_options(player *p, int argc, char **argv)
{
    bool keyboard_chosen = false;  // --tty-control or --no-tty-control seen so far
    int index = 0;
    int option;

    // Kept for the whole run: the player record keeps pointers into the
    // arguments (a deque never moves what it holds).
    static std::deque<std::string> resolved;
    resolve_established(argc, argv, resolved);
    optind = 0;  // full restart, so that POSIXLY_CORRECT is looked at again
    list_options.clear();
    while ((option = getopt_long(argc, argv, short_options, long_options, &index)) != -1) {
        switch (option) {
        case 'v':
            p->message_level = 1;
            break;
        case 'q':
        case 'Q':
            p->message_level = option == 'q' ? -1 : -2;
            if (!keyboard_chosen)
                p->play_flags &= ~PLAY_KEYBOARD;
            break;
        case OPT_DISPLAY_TIME:
            if (is_prefix(optarg, "remaining"))
                p->play_stats.time_mode = SHOW_REMAINING;
            else if (is_prefix(optarg, "current"))
                p->play_stats.time_mode = SHOW_ELAPSED_FILE;
            else if (is_prefix(optarg, "overall"))
                p->play_stats.time_mode = SHOW_ELAPSED_TOTAL;
            else
                fatal_error(_("invalid display time argument \"%s\""), optarg);
            break;
        case OPT_GAPLESS:
            p->play_flags |= PLAY_GAPLESS;
            break;
        case OPT_NO_GAPLESS:
            p->play_flags &= ~PLAY_GAPLESS;
            break;
        case OPT_CHECK:
            p->play_flags |= PLAY_CHECK;
            // Nothing plays: decoding runs as fast as it goes.
            if (!keyboard_chosen)
                p->play_flags &= ~PLAY_KEYBOARD;
            break;
        case OPT_DOWNSAMPLE:
            p->play_flags |= PLAY_HALF_RATE;
            break;
        case 'i':
            p->play_flags |= PLAY_NO_CRC_CHECK;
            break;
        case OPT_ACCURACY:
            if (is_prefix(optarg, "full"))
                p->play_flags |= PLAY_FULL_ACCURACY;
            else if (is_prefix(optarg, "limited"))
                p->play_flags &= ~PLAY_FULL_ACCURACY;
            else
                fatal_error(_("invalid accuracy argument \"%s\""), optarg);
            break;
        case OPT_ANCILLARY_OUTPUT:
            if (p->anc_path)
                fatal_error("%s", _("multiple output destinations not supported"));
            p->anc_path = optarg;
            break;
        case 'o':
            if (p->output_path)
                fatal_error("%s", _("multiple output destinations not supported"));
            p->output_path = optarg;
            p->output_module = audio_output(&p->output_path);
            if (!p->output_module && audio_device_type(optarg))
                fatal_error("%s", _("this build has no sound device support"));
            if (!p->output_module)
                fatal_error(_("unknown output format type for \"%s\""), optarg);
            // Keys make sense while a sound device plays in real time, not
            // while a file is written as fast as decoding goes.
            if (!keyboard_chosen && p->output_module != audio_device)
                p->play_flags &= ~PLAY_KEYBOARD;
            break;
        case 'b': {
            int bits = std::atoi(optarg);
            if (bits <= 0)
                fatal_error(_("invalid bit depth \"%s\""), optarg);
            p->bits_request = static_cast<unsigned>(bits);
            break;
        }
        case OPT_FLOAT:
            p->encoding_request = AUDIO_ENC_FLOAT;
            break;
        case 'R':
            p->rate_request = read_hertz(optarg);
            break;
        case 'd':
            p->quantize = AUDIO_QUANT_ROUND;
            break;
        case OPT_FADE_IN:
            p->fade_in_time = read_time_spec(optarg ? optarg : default_fade_in, _("fade-in time"), true);
            p->play_flags |= PLAY_FADE_IN;
            break;
        case 'a':
            p->user_gain_db = read_decibels(optarg);
            break;
        case OPT_AMPLIFY:
        case OPT_ATTENUATE:
            // The name gives the direction; a sign written in the value
            // does not turn an attenuation into a boost.
            p->user_gain_db = read_decibels(optarg, option == OPT_AMPLIFY ? 1 : -1);
            break;
        case 'A':
            p->file_adjust_db = read_decibels(optarg);
            p->play_flags |= PLAY_FIXED_ADJUST;
            break;
        case 'G':
            p->rg_flags |= RG_ENABLED;
            if (optarg) {
                if (is_prefix(optarg, "audiophile"))
                    p->rg_flags |= RG_AUDIOPHILE;
                else if (!is_prefix(optarg, "radio"))
                    fatal_error(_("invalid Replay Gain argument \"%s\""), optarg);
            }
            break;
        case '1':
            p->channel_select = SELECT_FIRST;
            break;
        case '2':
            p->channel_select = SELECT_SECOND;
            break;
        case 'm':
            p->channel_select = SELECT_MIX;
            break;
        case 'S':
            p->channel_select = SELECT_BOTH;
            break;
        case 's':
            p->start_time = read_time_spec(optarg, _("start time"), false);
            p->play_flags |= PLAY_HAS_START;
            break;
        case 't':
            p->stop_time = read_time_spec(optarg, _("playing time"), true);
            p->play_flags |= PLAY_HAS_LIMIT;
            break;
        case 'z':
            p->play_flags |= PLAY_SHUFFLE;
            break;
        case 'r':
            if (optarg) {
                int count = std::atoi(optarg);
                if (count <= 0)
                    fatal_error(_("invalid repeat count \"%s\""), optarg);
                p->repeat_count = count;
            } else {
                p->repeat_count = -1;
            }
            break;
        case OPT_TTY_CONTROL:
            p->play_flags |= PLAY_KEYBOARD;
            keyboard_chosen = true;
            break;
        case OPT_NO_TTY_CONTROL:
            p->play_flags &= ~PLAY_KEYBOARD;
            keyboard_chosen = true;
            break;
        case 'T':
            p->play_flags |= PLAY_TAGS_ONLY;
            break;
        case '@':
        case OPT_LIST:
            list_options.push_back(optarg);
            break;
        case 'V':
            // The pointer to the licence belongs with the report, as one
            // sentence on standard output.
            ver_version(stdout);
            std::printf(_("Run `%s --license' for license and warranty information.\n"), argv0);
            std::fflush(stdout);
            std::exit(0);
        case OPT_LICENSE:
            ver_license(stdout);
            std::exit(0);
        case 'h':
            print_usage_text(true);
            std::exit(0);
        default:
            // getopt_long has printed its diagnostic.
            print_usage_text(false);
            std::exit(1);
        }
    }

    if (p->encoding_request == AUDIO_ENC_FLOAT) {
        // Float samples have one size, and the integer-only formats none.
        if (p->bits_request)
            fatal_error("%s", _("--float and --bit-depth cannot be used together"));
        if (p->output_module && !(p->play_flags & PLAY_TAGS_ONLY) && !audio_takes_float(p->output_module))
            fatal_error("%s", _("--float is not available with CD audio or hexadecimal output"));
    }
    return optind;
}

void settle_options(player *p)
{

    if (p->rg_flags & RG_ENABLED) {
        if (p->play_flags & PLAY_FIXED_ADJUST)
            warning_message("%s", _("volume adjustment ignored with Replay Gain enabled"));
        else
            p->play_flags |= PLAY_FIXED_ADJUST;
    }

    if ((p->play_flags & PLAY_TAGS_ONLY) && p->repeat_count != 1) {
        warning_message("%s", _("ignoring repeat"));
        p->repeat_count = 1;
    }

    // The limit becomes an absolute end on the run's time line. A sum past
    // the 32-bit seconds range is held at its end instead of wrapping into
    // the past.
    if (p->play_flags & PLAY_HAS_LIMIT) {
        int64_t secs = static_cast<int64_t>(p->stop_time.secs) + p->start_time.secs +
                       (p->stop_time.ticks + p->start_time.ticks >= LYN_TICKS_PER_SECOND ? 1 : 0);
        if (secs > INT32_MAX)
            p->stop_time = {INT32_MAX, LYN_TICKS_PER_SECOND - 1};
        else
            lyn_timer_add(&p->stop_time, p->start_time);
    }

    // A check decodes everything and writes nothing.
    if ((p->play_flags & PLAY_CHECK) && (p->output_path || (p->play_flags & PLAY_TAGS_ONLY)))
        fatal_error("%s", _("--check decodes without output; it does not go with -o or -T"));
    if (p->play_flags & PLAY_CHECK)
        p->output_module = audio_null;

    if (p->play_flags & PLAY_TAGS_ONLY) {
        // Nothing is decoded: an output named with -o is not opened, so an
        // existing file of that name is left as it is.
        p->output_module = nullptr;
    } else if (!p->output_module) {
        p->output_module = audio_output(nullptr);
    }
}

int trevo_main(int argc, char **argv)
{
    if (argc > 0 && argv[0])
        argv0 = argv[0];
    std::setlocale(LC_ALL, "");
    term_setup();
    bindtextdomain("trevo", LOCALE_DIR);
    textdomain("trevo");

    player p;
    player_init(&p);
    if (isatty(0))
        p.play_flags |= PLAY_KEYBOARD;

    int first = argc > 0 ? parse_options(&p, argc, argv) : 0;
    if (first >= argc && list_options.empty()) {
        print_usage_text(false);
        player_finish(&p);
        return 2;
    }

    if (p.message_level >= 0) {
        const char *default_output = nullptr;
        if (!p.output_module && !(p.play_flags & (PLAY_TAGS_ONLY | PLAY_CHECK)))
            default_output = audio_output(nullptr) == audio_null ? "null" : "alsa:default";
        ver_banner(stderr, default_output);
    }

    settle_options(&p);

    // A URL that this build cannot read is a mistake in the command line.
    if (!net_available()) {
        for (int i = first; i < argc; ++i)
            if (net_is_url(argv[i]))
                fatal_error("%s: %s", argv[i], _("this build has no network input"));
    }

    // The play list: the entries of the lists named with -@, then the
    // arguments, each list among them read in its place.
    playlist list;
    int result = 0;
    try {
        for (const char *name : list_options) {
            // A list at a URL is fetched when its turn comes.
            if (net_is_url(name))
                list.add(name);
            else
                list.read_file(name);
        }
        for (int i = first; i < argc; ++i)
            list.add_argument(argv[i]);
    } catch (const std::bad_alloc &) {
        report_error(nullptr, "%s", _("not enough memory to hold the play list"));
        player_finish(&p);
        return 4;
    }
    playlist_current = &list;
    result = player_run(&p, list.count(), list.names());
    playlist_current = nullptr;
    if (list.failed())
        result = -1;
    player_finish(&p);
    // Interrupted: the output is complete as far as it goes; end by the
    // signal itself, so that the caller sees it (130 for Ctrl-C in a shell).
    if (player_interrupt) {
        const int signal = player_interrupt;
        player_end_by_signal();
        return 128 + signal;
    }
    // A check that found damage (and no worse failure) says so.
    if (result < 0)
        return 4;
    return (p.play_flags & PLAY_CHECK) && p.files_damaged > 0 ? 3 : 0;
}
