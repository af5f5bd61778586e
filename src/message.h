// Player messages, all on standard error: whole lines, the status line that
// the next line overwrites, and error reports naming who failed.
#pragma once

#include <csignal>
#include <cstdarg>
#include <string>

// Characters of the status line now on screen (0 when there is none); also
// cleared by the terminal signal handler.
extern volatile std::sig_atomic_t status_line_length;

int show_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report_error(const char *who, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The text of a printf format with its arguments, of any length.
std::string format_text(const char *format, va_list ap);
