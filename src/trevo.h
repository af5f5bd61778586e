// Command line front end: option parsing into the player record, value
// readers, usage and the program driver.
#pragma once

#include "engine/lyn.h"

struct player;

// Invocation name; every front-end message starts with it.
extern const char *argv0;

int trevo_main(int argc, char **argv);

// Fills the player record from the options (getopt_long; restarts option
// scanning) and returns the index of the first remaining argument. Bad
// values end the program with status 1; -h, -V and --license with 0.
int parse_options(player *p, int argc, char **argv);
// Checks of option combinations made after parsing: Replay Gain against a
// fixed adjustment, repeat with tags only, the absolute stop time and the
// default output module.
void settle_options(player *p);

[[noreturn]] void fatal_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// How fatal_error ends the program once its message is out: std::exit by
// default. A harness that calls the option readers many times in one
// process replaces it with a function that unwinds back to itself.
using fatal_exit_fn = void (*)(int status);
extern fatal_exit_fn fatal_exit;
void warning_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// A gain in decibels, -175 to +18. `direction` 0 keeps the sign written;
// 1 takes the magnitude as a boost, -1 as a cut (--amplify, --attenuate).
double read_decibels(const char *text, int direction = 0);
unsigned read_hertz(const char *text);
lyn_timer_t read_time_spec(const char *text, const char *what, bool positive);

void print_usage_text(bool full);
