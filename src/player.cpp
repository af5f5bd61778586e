// The player record, the play list and the run loop: set-up of keyboard,
// ancillary file, filters and output, the lead-in silence of a negative
// start time, passes over the (shuffled) list with one decoder run per file,
// the per-file summary, and the end of the run.
#include "src/player.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

#include "id3/id3.h"
#include "src/callbacks.h"
#include "src/i18n.h"
#include "src/keyboard.h"
#include "src/message.h"
#include "src/net/net.h"
#include "src/output.h"
#include "src/player_run.h"
#include "src/playlist/playlist.h"
#include "src/status.h"
#include "src/tags/display.h"
#include "src/tags/read.h"
#include "src/termtext.h"

#ifndef O_BINARY
#define O_BINARY 0
#endif

volatile std::sig_atomic_t player_interrupt = 0;

void player_init(player *p)
{
    *p = player{};
    p->play_flags = PLAY_GAPLESS;  // --no-gapless keeps the encoder's delay and padding
    p->repeat_count = 1;
    p->next_action = NEXT_ADVANCE;
    p->start_time = lyn_timer_zero;
    p->stop_time = lyn_timer_zero;
    p->fade_in_time = lyn_timer_zero;
    p->in_fd = -1;
    p->in_hold = nullptr;
    tag_init(&p->encoder_tag);
    rgain_init(&p->replay_gain);
    p->quantize = AUDIO_QUANT_DITHER;
    p->gain_factor = LYN_FIXED_ONE;
    p->channel_select = SELECT_AS_DECODED;

    play_stats &s = p->play_stats;
    s.time_mode = SHOW_ELAPSED_TOTAL;
    s.file_length = lyn_timer_zero;
    s.elapsed_total = lyn_timer_zero;
    s.elapsed_file = lyn_timer_zero;
    s.elapsed_output = lyn_timer_zero;
    s.last_reported_frame = -1;
}

void player_finish(player *p)
{
    if (p->filter_chain) {
        filter_free(p->filter_chain);
        p->filter_chain = nullptr;
    }
    resample_stream_free(p->converter);
    p->converter = nullptr;
    net_finish();
}

namespace {

// A lone ":" reports the C library's text for the path given as argument;
// kept out of line so that the printf format check leaves it alone.
const char *path_error = ":";

// Module failures: the module's text is the format, the output path its
// argument (used by a lone ":").
void report_audio(const char *who, const player *p)
{
    if (audio_error)
        report_error(who, audio_error, p->output_path);
    else
        report_error(who, "%s", _("output failed"));
}

int send_command(player *p, audio_control *control) { return p->output_module(control) == 0 ? 0 : -1; }

// The signals that end a run early, and the actions they had before it.
constexpr int interrupt_signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int interrupt_count = sizeof interrupt_signals / sizeof interrupt_signals[0];
struct sigaction interrupt_saved[interrupt_count];
bool interrupt_caught[interrupt_count];
// A file too large for the process's limit (ulimit -f) is an output error
// like a full disk: the write fails with EFBIG instead of the signal
// ending the program.
struct sigaction xfsz_saved;
bool xfsz_caught;

// When the first interrupting signal came (touched by the handler only),
// and whether the output is being closed.
struct timespec first_interrupt;
volatile std::sig_atomic_t output_closing = 0;

// True for a signal that comes within a second of the first: `timeout`
// signals the program and then its whole process group, a shell's job
// control may send more than one.
bool soon_after_first()
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) != 0)
        return false;
    const long long ns = (static_cast<long long>(now.tv_sec) - first_interrupt.tv_sec) * 1000000000LL +
                         (now.tv_nsec - first_interrupt.tv_nsec);
    return ns < 1000000000LL;
}

// Only notes the signal (a flag is all a handler may safely touch); the
// run loop and the callbacks look at it once per frame. Another one, while
// the first is being honoured (say, a write into a pipe nobody reads),
// gives the terminal back and ends the program at once: unless it comes
// within a second of the first, or it is not a Ctrl-C and the output is
// being closed, so that the closing (lengths filled in, the buffered tail
// written) is never cut short by the same request to stop. A user's
// Ctrl-C later than that still ends the program at once.
void interrupt_signal(int signal)
{
    if (player_interrupt == 0) {
        if (clock_gettime(CLOCK_MONOTONIC, &first_interrupt) != 0)
            first_interrupt = {};
        player_interrupt = signal;
        return;
    }
    if (soon_after_first() || (output_closing && signal != SIGINT))
        return;
    terminal_swap(true);
    struct sigaction fatal = {};
    fatal.sa_handler = SIG_DFL;
    sigemptyset(&fatal.sa_mask);
    sigaction(signal, &fatal, nullptr);
    raise(signal);  // delivered, by the default action, when this returns
}

// `ignored` tells which signals the program was started with ignored
// (nohup, a background job): those stay ignored.
void catch_interrupts(const bool ignored[])
{
    struct sigaction action = {};
    action.sa_handler = interrupt_signal;
    sigemptyset(&action.sa_mask);
    for (int s : interrupt_signals)
        sigaddset(&action.sa_mask, s);
    // No SA_RESTART: a read waiting on a pipe returns at once, so an
    // interrupt is noticed even when no input comes.
    action.sa_flags = 0;
    for (int i = 0; i < interrupt_count; ++i) {
        interrupt_caught[i] =
            !ignored[i] && sigaction(interrupt_signals[i], &action, &interrupt_saved[i]) == 0;
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    xfsz_caught = sigaction(SIGXFSZ, &ignore, &xfsz_saved) == 0;
}

// While the output is closed, a signal that is only noted must not make a
// write waiting on a pipe fail with EINTR either: the calls restart.
void restart_after_interrupts()
{
    struct sigaction action = {};
    action.sa_handler = interrupt_signal;
    sigemptyset(&action.sa_mask);
    for (int s : interrupt_signals)
        sigaddset(&action.sa_mask, s);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < interrupt_count; ++i) {
        if (interrupt_caught[i])
            sigaction(interrupt_signals[i], &action, nullptr);
    }
}

void release_interrupts()
{
    for (int i = 0; i < interrupt_count; ++i) {
        if (interrupt_caught[i])
            sigaction(interrupt_signals[i], &interrupt_saved[i], nullptr);
        interrupt_caught[i] = false;
    }
    if (xfsz_caught)
        sigaction(SIGXFSZ, &xfsz_saved, nullptr);
    xfsz_caught = false;
}

// Silence as long as the magnitude of the (negative) start time, written
// before the first file so that the run's time line reaches zero when the
// first file starts.
int play_lead_in(player *p)
{
    play_stats &stats = p->play_stats;
    stats.elapsed_total = p->start_time;
    const char *label = _("lead-in");

    audio_control control;
    audio_control_init(&control, AUDIO_CMD_SETUP);
    control.setup.channels = 2;
    // The rate asked for with -R, else that of CD audio: the files that
    // follow are then converted to it, not the run to 44100 Hz.
    control.setup.rate = p->rate_request ? p->rate_request : 44100;
    // The depth asked for with -b: a file at the lead-in's rate and
    // channels is not set up again, so it keeps what is chosen here.
    control.setup.bits = p->bits_request;
    control.setup.encoding = p->encoding_request;
    if (send_command(p, &control) < 0) {
        report_audio("audio", p);
        return -1;
    }
    p->channels_decoded = p->channels_device = control.setup.channels;
    p->rate_decoded = p->rate_device = control.setup.rate;
    p->bits_device = control.setup.bits;
    p->encoding_device = control.setup.encoding;
    unsigned rate = p->rate_device;
    if (rate == 0)  // a module that takes no samples: nothing to write
        return 0;

    unsigned chunk = rate < AUDIO_MAX_FRAMES ? rate : AUDIO_MAX_FRAMES;
    lyn_fixed_t *silence = static_cast<lyn_fixed_t *>(std::calloc(chunk, sizeof(lyn_fixed_t)));
    if (!silence) {
        report_error("silence", "%s", _("not enough memory to allocate sample buffer"));
        return -1;
    }

    unsigned count = chunk;
    lyn_timer_t chunk_time;
    lyn_timer_set(&chunk_time, 0, chunk, rate);

    int result = 0;
    lyn_timer_t remaining = p->start_time;
    while (lyn_timer_compare(remaining, lyn_timer_zero) < 0 && !player_interrupt) {
        lyn_timer_t left = lyn_timer_abs(remaining);
        if (lyn_timer_compare(chunk_time, left) > 0) {
            chunk_time = left;
            count = lyn_timer_fraction(chunk_time, rate);
        }
        if ((p->play_flags & PLAY_KEYBOARD) && keyboard_filter(p, nullptr) != LYN_FLOW_PROCEED) {
            result = -1;
            break;
        }
        // Less than one sample left: the time passes, but modules never get
        // an empty block.
        if (count > 0) {
            audio_control_init(&control, AUDIO_CMD_WRITE);
            control.write.count = count;
            control.write.left = silence;
            control.write.right = p->channels_device == 2 ? silence : nullptr;
            control.write.quantize = p->quantize;
            control.write.stats = &stats.levels;
            if (send_command(p, &control) < 0) {
                report_audio("audio", p);
                result = -1;
                break;
            }
        }
        lyn_timer_add(&stats.elapsed_total, chunk_time);
        if (p->message_level > 0)
            draw_status(&stats, nullptr, label, 0);
        lyn_timer_add(&remaining, chunk_time);
    }
    std::free(silence);
    return result;
}

// The title a play list gave the entry, shown where the file's own tags
// have none (a file read from a pipe shows it before its stream's tags).
void show_list_title(const player *p, const char *title)
{
    if (p->message_level < 0 && !(p->play_flags & PLAY_TAGS_ONLY))
        return;
    int fd = dup(p->in_fd);
    if (id3_file *file = fd == -1 ? nullptr : id3_file_fdopen(fd, ID3_FM_READ)) {
        const id3_tag *tag = id3_file_tag(file);
        const bool tagged = tag && id3_tag_findframe(tag, "TIT2", 0);
        id3_file_close(file);
        if (tagged)
            return;
    } else if (fd != -1) {
        close(fd);
    }
    print_labelled(_("Title"), "%s", term_clean(title).c_str());
}

void reset_file_stats(play_stats &s)
{
    s.frames_file = 0;
    s.tag_frame_checked = false;
    s.frames_output = 0;
    s.elapsed_file = lyn_timer_zero;
    s.elapsed_output = lyn_timer_zero;
    s.last_reported_frame = -1;
    s.vbr_score = 0;
    s.last_kbps = 0;
    s.kbps_frames = 0;
    s.kbps_sum = 0;
    s.levels = audio_levels{};
    s.frames_damaged = 0;
    s.damage_time = lyn_timer_zero;
    s.damage_offset = 0;
    s.main_data_seen = 0;
}

int play_file(player *p);

// The lists fetched from URLs that are being played, outermost first.
std::vector<std::string> url_lists;

// A list that a URL answered with, played in the place of its entry: the
// keys move within it as within the run's list (back from its first entry
// goes back in the run's list), lists it names are followed as those of a
// local list are, and one that names itself or a list that led to it is
// reported and not followed. Returns -1 when the list or one of its
// entries failed.
int play_url_list(player *p, const char *name, const std::string &text, const std::string &base)
{
    if (std::find(url_lists.begin(), url_lists.end(), base) != url_lists.end()) {
        report_error(nullptr, _("%s: play list names itself or a list that names it; not followed"), name);
        return -1;
    }
    playlist entries;
    try {
        if (entries.read_buffer(text.data(), text.size(), base.c_str(), base.c_str(),
                                static_cast<int>(url_lists.size()) + 1) < 0)
            return -1;
    } catch (const std::bad_alloc &) {
        report_error(nullptr, "%s", _("not enough memory to hold the play list"));
        return -1;
    }

    const char **const files = p->files;
    const int count = p->file_count, index = p->file_index;
    const playlist *const outer = playlist_current;
    url_lists.push_back(base);
    playlist_current = &entries;
    p->files = entries.names();
    p->file_count = entries.count();
    p->file_index = 0;

    int result = entries.failed() ? -1 : 0;
    // A list from the network names files on the network alone (its
    // relative entries are URLs already): a local file it names is not
    // opened.
    for (int i = 0; i < p->file_count; ++i) {
        if (p->files[i] && !net_is_url(p->files[i])) {
            report_error(nullptr, _("%s: a local file named by a list from the network; skipped"),
                         p->files[i]);
            p->files[i] = nullptr;
            result = -1;
        }
    }
    int next = PLAYLIST_CONTINUE;
    while (p->file_index < p->file_count && !player_interrupt) {
        if (!p->files[p->file_index]) {
            ++p->file_index;
            continue;
        }
        p->next_action = NEXT_ADVANCE;
        if (play_file(p) < 0) {
            p->files[p->file_index] = nullptr;
            result = -1;
        }
        next = player_next_entry(p);
        if (next != PLAYLIST_CONTINUE)
            break;
    }

    url_lists.pop_back();
    playlist_current = outer;
    p->files = files;
    p->file_count = count;
    p->file_index = index;
    // The run's list goes on as the last entry asked: back past the first
    // entry means the entry before the list, quit or the time limit end it.
    if (next == PLAYLIST_PASS_OVER)
        p->next_action = NEXT_BACK;
    else if (p->next_action != NEXT_QUIT)
        p->next_action = NEXT_ADVANCE;
    return result;
}

// Plays the entry at file_index. Returns 0, or -1 when the entry is to be
// dropped from the list (everything was already reported).
int play_file(player *p)
{
    const char *name = p->files[p->file_index];
    bool from_stdin = std::strcmp(name, "-") == 0;
    bool from_net = !from_stdin && net_is_url(name);
    play_stats &stats = p->play_stats;

    if (from_stdin) {
        if (isatty(0)) {
            report_error(nullptr, "%s: %s", _("stdin"), _("is a tty"));
            return -1;
        }
        p->in_name = _("stdin");
        p->in_fd = 0;
    } else if (from_net) {
        p->in_name = name;
        std::string list, base;
        const int opened = net_open(p, name, &list, &base);
        if (opened == NET_OPEN_LIST)
            return play_url_list(p, name, list, base);
        if (opened != 0)
            return opened < 0 ? -1 : 0;
    } else {
        p->in_name = name;
        p->in_fd = open(name, O_RDONLY | O_BINARY);
        if (p->in_fd < 0) {
            report_error(nullptr, path_error, name);
            return -1;
        }
        // A folder opens, but reading it fails: say so with its name.
        struct stat folder;
        if (fstat(p->in_fd, &folder) == 0 && S_ISDIR(folder.st_mode)) {
            close(p->in_fd);
            p->in_fd = -1;
            errno = EISDIR;
            report_error(nullptr, path_error, name);
            return -1;
        }
    }
    auto close_input = [&]() {
        if (from_net)
            net_close(p);
        else if (!from_stdin)
            close(p->in_fd);
        p->in_fd = -1;
    };

    if (p->message_level >= 0 && p->file_count > 1)
        show_line(">> %s\n", p->in_name);

    stats.file_bytes = 0;
    stats.file_length = lyn_timer_zero;
    if (!(p->play_flags & PLAY_FIXED_ADJUST))
        update_gain(p, GAIN_FILE_ADJUST, 0.0);
    p->play_flags &= ~PLAY_STREAM_TAGS;
    p->rg_flags &= ~RG_APPLIED;
    rgain_init(&p->replay_gain);
    p->in_hold = nullptr;

    struct stat st;
    if (from_net)
        net_show_header(p);
    else
        player_file_tags(p);
    if (const char *title = playlist_current ? playlist_current->title(name) : nullptr)
        show_list_title(p, title);
    if (!from_net && fstat(p->in_fd, &st) < 0) {
        report_error("decode", ":fstat");
        close_input();
        return -1;
    }
    if (!from_net && S_ISREG(st.st_mode))
        stats.file_bytes = p->in_limited ? uint64_t(p->in_audio_end) : uint64_t(st.st_size);

    tag_init(&p->encoder_tag);
    if (!p->in_buffer) {
        p->in_buffer = static_cast<unsigned char *>(std::malloc(PLAYER_INPUT_BUFFER));
        if (!p->in_buffer) {
            report_error("decode", "%s", _("not enough memory to allocate input buffer"));
            close_input();
            return -1;
        }
    }
    p->in_fill = 0;
    p->in_at_end = 0;
    p->in_offset = 0;
    reset_file_stats(stats);
    p->file_start = stats.elapsed_total;
    stats.later_file = lyn_timer_compare(p->file_start, lyn_timer_zero) > 0;
    p->seek_restart = false;
    p->seek_jump_to = -1;
    const unsigned long file_bytes = stats.file_bytes;

    int result;
    for (;;) {
        lyn_decoder decoder;
        lyn_decoder_init(&decoder, p, feed_input, check_header, frame_filter,
                         p->output_module ? send_output : nullptr, handle_error, nullptr);
        if (p->play_flags & PLAY_HALF_RATE)
            decoder.option_flags |= LYN_OPT_HALF_RATE;
        if (p->play_flags & PLAY_NO_CRC_CHECK)
            decoder.option_flags |= LYN_OPT_NO_CRC_CHECK;
        if (p->play_flags & PLAY_FULL_ACCURACY)
            decoder.option_flags |= LYN_OPT_FULL_ACCURACY;
        result = lyn_decoder_run(&decoder, LYN_RUN_SYNC);
        lyn_decoder_finish(&decoder);
        if (result < 0 || player_interrupt || p->next_action != NEXT_ADVANCE)
            break;

        // A jump forward: the frames before the one jumped to count as
        // passed over, and the run goes on from there.
        if (p->seek_jump_to >= 0) {
            const long long to = p->seek_jump_to;
            p->seek_jump_to = -1;
            if (lseek(p->in_fd, static_cast<off_t>(to), SEEK_SET) < 0) {
                report_error("seek", ":lseek");
                break;
            }
            trim_jumped(p);
            p->in_hold = nullptr;
            stats.main_data_seen = 0;
            p->in_fill = 0;
            p->in_at_end = 0;
            p->in_offset = static_cast<unsigned long long>(to);
            continue;
        }
        if (!p->seek_restart)
            break;

        // A seek back: the file is read again from its start, on the run's
        // time line from the file's start, up to the target; what was
        // output so far stays counted for the summary.
        p->seek_restart = false;
        if (p->net ? net_seek(p, 0) != 0 : lseek(p->in_fd, 0, SEEK_SET) < 0) {
            if (!p->net)
                report_error("seek", ":lseek");
            break;
        }
        // A stream's tags were shown on the first reading.
        if (p->net)
            p->play_flags &= ~PLAY_STREAM_TAGS;
        stats.frames_total -= stats.frames_file;
        stats.frames_file = 0;
        stats.tag_frame_checked = false;
        stats.elapsed_file = lyn_timer_zero;
        stats.elapsed_total = p->file_start;
        stats.file_bytes = file_bytes;
        stats.main_data_seen = 0;
        tag_init(&p->encoder_tag);
        p->in_fill = 0;
        p->in_at_end = 0;
        p->in_offset = 0;
        p->in_hold = nullptr;
        p->start_time = p->seek_target;
        p->play_flags |= PLAY_HAS_START;
        p->seek_active = true;
    }
    p->seek_restart = false;
    std::free(p->in_buffer);
    p->in_buffer = nullptr;
    // A seek past the file's end leaves the next file to play from its
    // start.
    const bool seeked = p->seek_active;
    if (p->seek_active) {
        p->seek_active = false;
        if (lyn_timer_compare(stats.elapsed_total, p->start_time) < 0)
            p->start_time = stats.elapsed_total;
    }

    if (result < 0) {
        close_input();
        return -1;
    }

    // Not one frame in the whole file (a picture, a text, zeros): the file
    // failed, even though the decoder only ever saw recoverable errors.
    // Frames skipped before the start time were found and count.
    if (!(p->play_flags & PLAY_TAGS_ONLY) && stats.frames_file == 0 && !p->encoder_tag.present &&
        !player_interrupt) {
        report_error(nullptr, "%s: %s", p->in_name, _("no MPEG audio frames found"));
        close_input();
        return -1;
    }

    // Every frame lay before the start time: say so rather than leave an
    // empty result unexplained.
    if ((p->play_flags & PLAY_HAS_START) && !(p->play_flags & PLAY_TAGS_ONLY) && p->message_level >= -1 &&
        !player_interrupt && !seeked && lyn_timer_compare(stats.elapsed_total, p->start_time) < 0)
        report_error("decode", _("start time is beyond the end of %s"), p->in_name);

    if (stats.frames_damaged > 0)
        p->files_damaged += 1;
    if (p->message_level >= 0 && !(p->play_flags & PLAY_TAGS_ONLY))
        print_summary(p);
    else if (p->message_level == -1 && (p->play_flags & PLAY_CHECK) && stats.frames_damaged > 0)
        show_line("%s: %s\n", p->in_name, damage_text(stats).c_str());  // the list of damaged files
    // A transfer that failed (reported) fails the entry, after what arrived
    // was played.
    if (from_net)
        return net_close(p);
    if (!from_stdin && close(p->in_fd) < 0) {
        report_error(nullptr, path_error, p->in_name);
        p->in_fd = -1;
        return -1;
    }
    p->in_fd = -1;
    return 0;
}

// The shuffle's random numbers: a 64-bit generator (splitmix64) seeded
// once per process from the wall clock in nanoseconds, the monotonic clock
// and the process id, so that runs started in the same second, or together
// from one script, play different orders.
uint64_t shuffle_state = 0;
bool shuffle_seeded = false;

uint64_t shuffle_next_random()
{
    if (!shuffle_seeded) {
        struct timespec wall = {}, mono = {};
        clock_gettime(CLOCK_REALTIME, &wall);
        clock_gettime(CLOCK_MONOTONIC, &mono);
        shuffle_state =
            static_cast<uint64_t>(wall.tv_sec) * 1000000007u + static_cast<uint64_t>(wall.tv_nsec);
        shuffle_state ^= (static_cast<uint64_t>(mono.tv_nsec) << 20) ^ static_cast<uint64_t>(mono.tv_sec);
        shuffle_state ^= static_cast<uint64_t>(getpid()) << 40;
        shuffle_seeded = true;
    }
    uint64_t z = (shuffle_state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

// A uniform number from 0 to n - 1 (n > 0), without the bias of a plain
// remainder: draws from the top partial range are thrown away.
uint64_t shuffle_below(uint64_t n)
{
    const uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    uint64_t r;
    do
        r = shuffle_next_random();
    while (r >= limit);
    return r % n;
}

}  // namespace

void player_shuffle(player *p)
{
    // Fisher-Yates: every order of the whole list equally likely.
    for (int i = p->file_count - 1; i > 0; --i) {
        int j = static_cast<int>(shuffle_below(static_cast<uint64_t>(i) + 1));
        const char *t = p->files[i];
        p->files[i] = p->files[j];
        p->files[j] = t;
    }
}

namespace {

// A time as the summary shows it, with the locale's decimal point.
std::string clock_text(lyn_timer_t time, const char *format, lyn_timescale fraction)
{
    char clock[64];
    lyn_timer_string(time, clock, format, LYN_TS_HOURS, fraction, 0);
    std::string text = clock;
    const char *point = std::localeconv()->decimal_point;
    size_t dot = text.find('.');
    if (dot != std::string::npos && point && *point)
        text.replace(dot, 1, point);
    return text;
}

}  // namespace

// "2 damaged frames, the first at 0:00:02.612 (byte 42212)"
std::string damage_text(const play_stats &stats)
{
    const std::string at = clock_text(stats.damage_time, "%lu:%02u:%02u.%03u", LYN_TS_THOUSANDTHS);
    char text[256];
    std::snprintf(text, sizeof text, _("%lu %s, the first at %s (byte %llu)"), stats.frames_damaged,
                  stats.frames_damaged == 1 ? _("damaged frame") : _("damaged frames"), at.c_str(),
                  stats.damage_offset);
    return text;
}

// "1234 frames decoded (0:00:32.2), -0.4 dB peak amplitude, 0 clipped samples",
// and on a line of its own the damage found, if any.
void print_summary(const player *p)
{
    const play_stats &stats = p->play_stats;
    const std::string duration = clock_text(stats.elapsed_output, "%lu:%02u:%02u.%1u", LYN_TS_TENTHS);

    // Past full scale the peak is full scale plus the largest excess.
    double peak = stats.levels.clip_excess ? static_cast<double>(LYN_FIXED_ONE) + stats.levels.clip_excess
                                           : static_cast<double>(stats.levels.peak);
    char level[32];
    if (peak <= 0)
        std::strcpy(level, "-inf");
    else
        std::snprintf(level, sizeof level, "%+.1f",
                      20 * std::log10(peak / static_cast<double>(LYN_FIXED_ONE)));

    show_line("%lu %s (%s), %s dB %s, %lu %s\n", stats.frames_output,
              stats.frames_output == 1 ? _("frame decoded") : _("frames decoded"), duration.c_str(), level,
              _("peak amplitude"), stats.levels.clip_count,
              stats.levels.clip_count == 1 ? _("clipped sample") : _("clipped samples"));
    if (stats.frames_damaged > 0)
        show_line("%s\n", damage_text(stats).c_str());
}

int player_next_entry(player *p)
{
    if ((p->play_flags & PLAY_HAS_LIMIT) &&
        lyn_timer_compare(p->play_stats.elapsed_total, p->stop_time) > 0) {
        p->file_index = 0;
        return PLAYLIST_RUN_OVER;
    }

    switch (p->next_action) {
    case NEXT_ADVANCE:
    case NEXT_SKIP:
        ++p->file_index;
        return PLAYLIST_CONTINUE;
    case NEXT_BACK:
        for (int i = p->file_index - 1; i >= 0; --i) {
            if (p->files[i]) {
                p->file_index = i;
                return PLAYLIST_CONTINUE;
            }
        }
        return PLAYLIST_PASS_OVER;
    case NEXT_RESTART:
        return PLAYLIST_CONTINUE;
    case NEXT_QUIT:
    default:
        p->file_index = 0;
        return PLAYLIST_RUN_OVER;
    }
}

int player_run(player *p, int count, const char **names)
{
    int result = 0;
    bool output_open = false;
    p->files = names;
    p->file_count = count;
    p->file_index = 0;

    // How the interrupting signals stood when the program started (the
    // terminal set-up puts its own handler on SIGINT).
    bool ignored[interrupt_count];
    for (int i = 0; i < interrupt_count; ++i) {
        struct sigaction current;
        ignored[i] = sigaction(interrupt_signals[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
    }
    player_interrupt = 0;

    if (p->play_flags & PLAY_KEYBOARD)
        terminal_setup(p);  // clears PLAY_KEYBOARD itself on failure
    // A file is written as fast as decoding goes: its status line follows
    // wall time, not the stream's.
    p->play_stats.wall_paced = p->output_module != audio_device && isatty(2);
    catch_interrupts(ignored);

    if (p->anc_path) {
        if (p->output_path && std::strcmp(p->output_path, p->anc_path) == 0) {
            report_error("output", "%s", _("ancillary and audio output have same path"));
            result = -1;
            goto finish;
        }
        if (std::strcmp(p->anc_path, "-") == 0) {
            p->anc_stream = stdout;
        } else {
            p->anc_stream = std::fopen(p->anc_path, "wb");
            if (!p->anc_stream) {
                report_error("ancillary", path_error, p->anc_path);
                result = -1;
                goto finish;
            }
        }
    }

    // Each node goes in front, so the chain runs keyboard, mono, gain,
    // fade-in.
    {
        auto add_filter = [&](filter_func_t handler, void *context, bool needed) {
            filter_node *node = filter_new(handler, context, p->filter_chain);
            if (node)
                p->filter_chain = node;
            else if (needed)
                report_error("filter", "%s", _("not enough memory to allocate filters"));
            return node || !needed;
        };
        if ((p->play_flags & PLAY_FADE_IN) && !add_filter(fadein_filter, p, true)) {
            result = -1;
            goto finish;
        }
        add_filter(gain_filter, &p->gain_factor, false);
        if (p->channel_select == SELECT_MIX && !add_filter(mono_filter, p, true)) {
            result = -1;
            goto finish;
        }
        if ((p->play_flags & PLAY_KEYBOARD) && !add_filter(keyboard_filter, p, true)) {
            result = -1;
            goto finish;
        }
    }

    update_gain(p, 0, 0.0);

    if (p->output_module) {
        audio_control control;
        audio_control_init(&control, AUDIO_CMD_OPEN);
        control.open.path = p->output_path;
        if (send_command(p, &control) < 0) {
            report_audio("audio", p);
            // The sound device is the default: say how to decode without it.
            if (!p->output_path && p->output_module == audio_device)
                report_error("audio", "%s",
                             _("no sound device to play on; `-o null' decodes without playing"));
            result = -1;
            goto finish;
        }
        output_open = true;
    }

    // Without an output (tags only) there is nothing to write silence to.
    if ((p->play_flags & PLAY_HAS_START) && p->output_module &&
        lyn_timer_compare(p->start_time, lyn_timer_zero) < 0) {
        if (play_lead_in(p) < 0) {
            result = -1;
            goto finish;
        }
    }

    {
        int playable = 0;
        for (int i = 0; i < p->file_count; ++i)
            if (p->files[i])
                ++playable;

        bool run_over = p->file_count == 0;
        while (!run_over) {
            // One pass over the list, shuffled afresh each time: every
            // file once per pass.
            if (p->repeat_count != -1 && p->repeat_count-- == 0)
                break;
            if (p->play_flags & PLAY_SHUFFLE)
                player_shuffle(p);

            bool pass_over = false;
            while (!pass_over && !run_over) {
                if (p->file_index >= p->file_count)
                    break;
                if (player_interrupt) {
                    run_over = true;
                    break;
                }
                if (!p->files[p->file_index]) {
                    ++p->file_index;
                    continue;
                }

                p->next_action = NEXT_ADVANCE;
                if (play_file(p) < 0) {
                    // Failed entries are never retried.
                    p->files[p->file_index] = nullptr;
                    --playable;
                    result = -1;
                }

                int next = player_next_entry(p);
                if (player_interrupt)
                    run_over = true;
                else if (next == PLAYLIST_PASS_OVER)
                    pass_over = true;
                else if (next == PLAYLIST_RUN_OVER)
                    run_over = true;
            }
            if (run_over)
                break;
            p->file_index = 0;
            if (playable <= 0)
                break;
        }
    }

finish:
    output_closing = 1;
    restart_after_interrupts();
    if (output_open) {
        if (flush_output(p) < 0)
            result = -1;
        audio_control control;
        audio_control_init(&control, AUDIO_CMD_CLOSE);
        if (send_command(p, &control) < 0) {
            report_audio("audio", p);
            result = -1;
        }
    }

    if (p->anc_stream) {
        if (p->anc_pending_count) {
            unsigned n = p->anc_pending_count > 7 ? 7u : p->anc_pending_count;
            unsigned byte = (p->anc_pending & ((1u << n) - 1)) << (8 - n);
            if (std::fputc(static_cast<int>(byte & 0xFF), p->anc_stream) == EOF) {
                if (result == 0)
                    report_error("ancillary", ":fputc");
                result = -1;
            }
            p->anc_pending = 0;
            p->anc_pending_count = 0;
        }
        if (p->anc_stream != stdout && std::fclose(p->anc_stream) == EOF) {
            if (result == 0)
                report_error("ancillary", ":fclose");
            result = -1;
        }
        p->anc_stream = nullptr;
    }
    output_closing = 0;

    // The terminal's own handler goes back on SIGINT before the terminal
    // restore puts back the user's.
    release_interrupts();
    if (p->play_flags & PLAY_KEYBOARD)
        terminal_swap(false);

    return result;
}

void player_end_by_signal()
{
    const int signal = player_interrupt;
    if (signal == 0)
        return;
    std::fflush(nullptr);
    struct sigaction fatal = {};
    fatal.sa_handler = SIG_DFL;
    sigemptyset(&fatal.sa_mask);
    sigaction(signal, &fatal, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}
