// Player messages on standard error: whole lines and the status line, which
// ends in a carriage return and is overwritten by the next one. What they
// carry from files (names, tag text) is cleaned of control characters on
// the way.
#include "src/message.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "src/termtext.h"

// Characters of the status line now on screen; 0 when there is none.
volatile std::sig_atomic_t status_line_length = 0;

std::string format_text(const char *format, va_list ap)
{
    va_list again;
    va_copy(again, ap);
    char small[256];
    int n = std::vsnprintf(small, sizeof small, format, ap);
    std::string text;
    if (n < 0) {
        text.clear();
    } else if (size_t(n) < sizeof small) {
        text.assign(small, size_t(n));
    } else {
        text.resize(size_t(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(size_t(n));
    }
    va_end(again);
    return text;
}

int show_line(const char *format, ...)
{
    size_t length = std::strlen(format);
    va_list ap;
    va_start(ap, format);
    std::string text = format_text(format, ap);
    va_end(ap);

    int printed;
    if (length > 0 && format[length - 1] == '\n') {
        // A whole line starts on a fresh line; a lone "\n" just ends the
        // status line.
        if (status_line_length > 0 && std::strcmp(format, "\n") != 0)
            std::fputc('\n', stderr);
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        std::string clean = term_clean(text);
        std::fprintf(stderr, "%s\n", clean.c_str());
        printed = int(clean.size() + 1);
        status_line_length = 0;
    } else {
        std::string clean = term_clean(text);
        std::fputs(clean.c_str(), stderr);
        printed = int(term_columns(clean.data(), clean.size()));
        int previous = status_line_length;
        if (previous > printed)
            std::fprintf(stderr, "%*s", previous - printed, "");
        std::fputc('\r', stderr);
        status_line_length = printed;
        std::fflush(stderr);
    }
    return printed;
}

void report_error(const char *who, const char *format, ...)
{
    int saved_errno = errno;
    if (status_line_length > 0)
        show_line("\n");
    if (who)
        std::fprintf(stderr, "%s: ", term_clean(who, std::strlen(who)).c_str());

    va_list ap;
    va_start(ap, format);
    if (format[0] == ':') {
        // ":name" names the failed call; a lone ":" takes its name (a path)
        // from the first argument.
        const char *name = format[1] ? format + 1 : va_arg(ap, const char *);
        if (name && *name)
            std::fprintf(stderr, "%s: ", term_clean(name, std::strlen(name)).c_str());
        std::fprintf(stderr, "%s\n", std::strerror(saved_errno));
    } else {
        std::fprintf(stderr, "%s\n", term_clean(format_text(format, ap)).c_str());
    }
    va_end(ap);
    errno = saved_errno;
}
