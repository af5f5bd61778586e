// Keyboard control on the controlling terminal: raw terminal set-up, the
// key filter polled once per decoded frame, and the signal handling that
// gives the user's terminal back whenever the program stops or dies.
#include "src/keyboard.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "src/i18n.h"
#include "src/message.h"
#include "src/output.h"
#include "src/player.h"
#include "src/status.h"
#include "src/trim.h"

namespace {

// Process-wide terminal state. The saved settings and actions always hold
// the "other" state: the user's while the program runs, the program's
// while it is stopped. The signal handler touches only these.
int tty_fd = -1;
struct termios saved_termios;
struct sigaction saved_int_action;
struct sigaction saved_tstp_action;
struct sigaction saved_cont_action;

char gain_label[32];

constexpr char TTY_PATH[] = "/dev/tty";

int install_handler(int signal, int block1, int block2, struct sigaction *old)
{
    struct sigaction action = {};
    action.sa_handler = terminal_signal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, block1);
    if (block2)
        sigaddset(&action.sa_mask, block2);
    // Restart interrupted calls: a stop and continue must not make a
    // blocking write of the output (say, into a full pipe) fail.
    action.sa_flags = SA_RESTART;
    return sigaction(signal, &action, old);
}

// Installs the saved action and keeps the current one as saved.
int swap_action(int signal, struct sigaction *saved)
{
    struct sigaction current;
    if (sigaction(signal, saved, &current) != 0)
        return -1;
    *saved = current;
    return 0;
}

void restore_actions()
{
    sigaction(SIGTSTP, &saved_tstp_action, nullptr);
    sigaction(SIGINT, &saved_int_action, nullptr);
}

int setup_fail(player *p, const char *format)
{
    report_error("tty", format, TTY_PATH);
    if (tty_fd >= 0) {
        close(tty_fd);
        tty_fd = -1;
    }
    p->play_flags &= ~PLAY_KEYBOARD;
    return -1;
}

void show_gain(player *p, double total)
{
    if (p->message_level <= 0)
        return;
    std::snprintf(gain_label, sizeof gain_label, "%+.1f dB gain", total);
    draw_status(&p->play_stats, nullptr, gain_label, 1);
}

void next_time_mode(player *p)
{
    if (p->message_level <= 0)
        return;
    play_stats &stats = p->play_stats;
    const char *label;
    switch (stats.time_mode) {
    case SHOW_ELAPSED_TOTAL:
        stats.time_mode = SHOW_REMAINING;
        label = _("[Current Time Remaining]");
        break;
    case SHOW_REMAINING:
        stats.time_mode = SHOW_ELAPSED_FILE;
        label = _("[Current Time]");
        break;
    default:
        stats.time_mode = SHOW_ELAPSED_TOTAL;
        label = _("[Overall Time]");
        break;
    }
    draw_status(&stats, nullptr, label, 1);
}

// The key list of "h": one catalogue message a line.
void show_keys()
{
    show_line("%s\n", _("Keys:"));
    show_line("%s\n", _("  q  quit                    f  next file"));
    show_line("%s\n", _("  b  previous file/restart   p  pause (any key goes on)"));
    show_line("%s\n", _("  s  stop (any key plays)    t  next time display"));
    show_line("%s\n", _("  .  forward 10 s            ,  back 10 s"));
    show_line("%s\n", _("  :  forward 1 min           ;  back 1 min"));
    show_line("%s\n", _("  +  gain up 0.5 dB          -  gain down 0.5 dB"));
    show_line("%s\n", _("  _  gain to 0 dB            =  show the gain"));
    show_line("%s\n", _("  i  file name               h  this list"));
}

// Acts on one key. Returns the label of the wait the key asks for ("p",
// "s"), else null; *result becomes LYN_FLOW_FINISH for the keys that end
// the file.
const char *act_on_key(player *p, int key, bool paused, lyn_flow *result)
{
    switch (key) {
    case 'q':
    case 'Q':
    case 3:  // Ctrl-C where the terminal does not turn it into a signal
        p->next_action = NEXT_QUIT;
        output_stop(p, 1);
        *result = LYN_FLOW_FINISH;
        break;
    case 'f':
    case '>':
    case 14:  // Ctrl-N
        p->next_action = NEXT_SKIP;
        output_stop(p, 1);
        *result = LYN_FLOW_FINISH;
        break;
    case 'b':
    case '<':
    case 16: {  // Ctrl-P
        // Early in a file (or while paused) "back" means the previous
        // file; later it restarts the current one.
        const lyn_timer_t four = {4, 0};
        if (!paused && lyn_timer_compare(p->play_stats.elapsed_output, four) >= 0)
            p->next_action = NEXT_RESTART;
        else
            p->next_action = NEXT_BACK;
        output_stop(p, 1);
        *result = LYN_FLOW_FINISH;
        break;
    }
    case 'p':
        output_stop(p, 0);
        return _("Paused");
    case 's':
        p->next_action = NEXT_RESTART;
        output_stop(p, 1);
        *result = LYN_FLOW_FINISH;
        return _("Stopped");
    case 't':
        next_time_mode(p);
        break;
    case '.':
    case ',':
    case ':':
    case ';': {
        const int seconds = key == '.' ? 10 : key == ',' ? -10 : key == ':' ? 60 : -60;
        // What the device holds still plays: the output runs on without a
        // gap from the new place.
        const lyn_flow flow = trim_seek(p, seconds);
        if (flow != LYN_FLOW_PROCEED)
            *result = flow;
        break;
    }
    case 'h':
        show_keys();
        break;
    case 'i':
    case '?':
        if (p->message_level <= 0) {
            draw_status(&p->play_stats, nullptr, p->in_name, 1);
            show_line("\n");
        }
        break;
    case '+':
        show_gain(p, update_gain(p, GAIN_USER | GAIN_ADD, 0.5));
        break;
    case '-':
        show_gain(p, update_gain(p, GAIN_USER | GAIN_ADD, -0.5));
        break;
    case '_':
        show_gain(p, update_gain(p, GAIN_USER, 0.0));
        break;
    case '=':
        show_gain(p, update_gain(p, 0, 0.0));
        break;
    default:
        break;
    }
    return nullptr;
}

// Blocks until a key arrives while "label" is shown. Returns 1 with the
// key in *key, 0 when no byte came, -1 on failure (reported, label wiped).
int wait_for_key(const char *label, unsigned char *key)
{
    show_line(" --%s--", label);

    struct termios settings;
    if (tcgetattr(tty_fd, &settings) != 0) {
        report_error("tty", ":tcgetattr");
        show_line("%s", "");
        return -1;
    }
    struct termios blocking = settings;
    blocking.c_cc[VMIN] = 1;
    if (tcsetattr(tty_fd, TCSANOW, &blocking) != 0) {
        report_error("tty", ":tcsetattr");
        show_line("%s", "");
        return -1;
    }

    ssize_t got;
    do
        got = read(tty_fd, key, 1);
    while (got < 0 && errno == EINTR && !player_interrupt);
    const int read_errno = errno;
    if (got < 0 && player_interrupt)
        got = 0;  // an interrupt ends the wait as if no key came

    if (tcsetattr(tty_fd, TCSANOW, &settings) != 0) {
        report_error("tty", ":tcsetattr");
        show_line("%s", "");
        return -1;
    }
    if (got < 0) {
        errno = read_errno;  // the report describes the read, not the restore
        report_error("tty", ":read");
        show_line("%s", "");
        return -1;
    }
    show_line("%s", "");
    return got == 1 ? 1 : 0;
}

}  // namespace

int terminal_setup(player *p)
{
    tty_fd = open(TTY_PATH, O_RDONLY);
    if (tty_fd < 0)
        return setup_fail(p, ":");
    if (tcgetattr(tty_fd, &saved_termios) != 0)
        return setup_fail(p, ":tcgetattr");
    if (sigaction(SIGTSTP, nullptr, &saved_tstp_action) != 0)
        return setup_fail(p, ":sigaction(SIGTSTP)");
    if (sigaction(SIGINT, nullptr, &saved_int_action) != 0)
        return setup_fail(p, ":sigaction(SIGINT)");

    if (install_handler(SIGTSTP, SIGINT, 0, nullptr) != 0) {
        const int e = errno;
        restore_actions();
        errno = e;
        return setup_fail(p, ":sigaction(SIGTSTP)");
    }
    if (install_handler(SIGINT, SIGTSTP, SIGCONT, nullptr) != 0) {
        const int e = errno;
        restore_actions();
        errno = e;
        return setup_fail(p, ":sigaction(SIGINT)");
    }

    // Keys arrive one by one without echo and reads return at once; the
    // interrupt and suspend characters still raise their signals.
    struct termios raw = saved_termios;
    raw.c_lflag &= ~(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(tty_fd, TCSAFLUSH, &raw) != 0) {
        const int e = errno;
        restore_actions();
        errno = e;
        return setup_fail(p, ":tcsetattr");
    }
    return 0;
}

lyn_flow keyboard_filter(void *context, lyn_frame *)
{
    player *p = static_cast<player *>(context);
    if (tty_fd < 0)
        return LYN_FLOW_PROCEED;

    unsigned char key;
    const ssize_t got = read(tty_fd, &key, 1);
    if (got < 0) {
        if (errno == EINTR)
            return LYN_FLOW_PROCEED;
        report_error("tty", ":read");
        return LYN_FLOW_ABORT;
    }
    if (got == 0)
        return LYN_FLOW_PROCEED;

    lyn_flow result = LYN_FLOW_PROCEED;
    const char *wait_label = act_on_key(p, key, false, &result);
    // A pause or stop waits for the next key; that key acts as usual
    // (but "back" always goes to the previous file), and "s" while waiting
    // stops and waits again.
    while (wait_label) {
        const int got_key = wait_for_key(wait_label, &key);
        if (got_key < 0)
            return LYN_FLOW_ABORT;
        if (got_key == 0 || key == 'p')
            return result;
        wait_label = act_on_key(p, key, true, &result);
    }
    return result;
}

int terminal_swap(bool from_signal)
{
    if (tty_fd < 0)
        return -1;
    int result = 0;

    struct termios current;
    if (tcgetattr(tty_fd, &current) == 0) {
        if (tcsetattr(tty_fd, from_signal ? TCSAFLUSH : TCSADRAIN, &saved_termios) == 0) {
            saved_termios = current;
        } else {
            // Keep the saved settings: dropping them would lose the
            // user's terminal state for good.
            result = -1;
            if (!from_signal)
                report_error("tty", ":tcsetattr");
        }
    } else {
        result = -1;
    }

    if (swap_action(SIGINT, &saved_int_action) != 0) {
        result = -1;
        if (!from_signal)
            report_error("tty", ":sigaction(SIGINT)");
    }
    if (swap_action(SIGTSTP, &saved_tstp_action) != 0) {
        result = -1;
        if (!from_signal)
            report_error("tty", ":sigaction(SIGTSTP)");
    }

    if (!from_signal) {
        if (close(tty_fd) != 0) {
            result = -1;
            report_error("tty", ":close");
        }
        tty_fd = -1;
    }
    return result;
}

void terminal_signal(int signal)
{
    const int saved_errno = errno;
    terminal_swap(true);
    if (signal == SIGTSTP) {
        install_handler(SIGCONT, SIGTSTP, SIGINT, &saved_cont_action);
    } else if (signal == SIGCONT) {
        sigaction(SIGCONT, &saved_cont_action, nullptr);
        status_line_length = 0;  // the line on screen is forgotten
    }
    // Again, now with the user's action: stop, die, or nothing on continue.
    kill(getpid(), signal);
    errno = saved_errno;
}

void output_stop(player *p, int discard)
{
    if (!p->output_module)
        return;
    audio_control control;
    audio_control_init(&control, AUDIO_CMD_HALT);
    control.halt.discard = discard;
    p->output_module(&control);
}
