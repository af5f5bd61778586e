// Player messages on standard error: whole lines and the status line, which
// ends in a carriage return and is overwritten by the next one.
#include "src/message.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Characters of the status line now on screen; 0 when there is none.
volatile std::sig_atomic_t status_line_length = 0;

int show_line(const char *format, ...)
{
    size_t length = std::strlen(format);
    va_list ap;
    va_start(ap, format);
    int printed;
    if (length > 0 && format[length - 1] == '\n') {
        // A whole line starts on a fresh line; a lone "\n" just ends the
        // status line.
        if (status_line_length > 0 && std::strcmp(format, "\n") != 0)
            std::fputc('\n', stderr);
        printed = std::vfprintf(stderr, format, ap);
        status_line_length = 0;
    } else {
        printed = std::vfprintf(stderr, format, ap);
        if (printed < 0)
            printed = 0;
        int previous = status_line_length;
        if (previous > printed)
            std::fprintf(stderr, "%*s", previous - printed, "");
        std::fputc('\r', stderr);
        status_line_length = printed;
        std::fflush(stderr);
    }
    va_end(ap);
    return printed;
}

void report_error(const char *who, const char *format, ...)
{
    int saved_errno = errno;
    if (status_line_length > 0)
        show_line("\n");
    if (who)
        std::fprintf(stderr, "%s: ", who);

    va_list ap;
    va_start(ap, format);
    if (format[0] == ':') {
        // ":name" names the failed call; a lone ":" takes its name (a path)
        // from the first argument.
        const char *name = format[1] ? format + 1 : va_arg(ap, const char *);
        errno = saved_errno;
        std::perror(name);
    } else {
        std::vfprintf(stderr, format, ap);
        std::fputc('\n', stderr);
    }
    va_end(ap);
}
