// Locales for the terminal text tests: the UTF-8 locale of the C library,
// and an ISO-8859-15 one, installed or made here with localedef. A scope
// runs part of a test in one of them, with the terminal text conversion set
// up for it; the C locale comes back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "src/termtext.h"
#include "support.h"

namespace trevo_test {

struct LocaleName {
    std::string name;     // empty: none found
    std::string locpath;  // folder for LOCPATH, or empty for the system's
};

// An ISO-8859-15 locale. One made with localedef lives as long as the test
// program, in a folder of its own.
inline const LocaleName &latin9_locale()
{
    static LocaleName found = [] {
        for (const char *name :
             {"de_DE.ISO-8859-15", "de_DE@euro", "fr_FR.ISO-8859-15", "en_US.ISO-8859-15"}) {
            if (std::setlocale(LC_ALL, name)) {
                std::setlocale(LC_ALL, "C");
                return LocaleName{name, ""};
            }
        }
        static TempDir dir;
        const std::string made = dir.file("de_DE.ISO-8859-15");
        const std::string cmd = "localedef -i de_DE -f ISO-8859-15 " + shell_quote(made) +
                                " >/dev/null 2>&1; test -d " + shell_quote(made);
        if (std::system(cmd.c_str()) != 0)
            return LocaleName{};
        return LocaleName{"de_DE.ISO-8859-15", dir.path()};
    }();
    return found;
}

#define SKIP_WITHOUT_LATIN9_LOCALE()                                                                         \
    do {                                                                                                     \
        if (::trevo_test::latin9_locale().name.empty())                                                      \
            GTEST_SKIP() << "no ISO-8859-15 locale, and localedef cannot make one "                          \
                            "(Debian package locales)";                                                      \
    } while (0)

// The environment that puts a child program in a locale.
inline std::string locale_env(const LocaleName &locale)
{
    std::string env = "LC_ALL=" + shell_quote(locale.name);
    if (!locale.locpath.empty())
        env = "LOCPATH=" + shell_quote(locale.locpath) + " " + env;
    return env;
}

class LocaleScope {
public:
    explicit LocaleScope(const LocaleName &locale)
    {
        if (!locale.locpath.empty())
            ::setenv("LOCPATH", locale.locpath.c_str(), 1);
        ok_ = !locale.name.empty() && std::setlocale(LC_ALL, locale.name.c_str()) != nullptr;
        term_setup();
    }
    explicit LocaleScope(const char *name) : LocaleScope(LocaleName{name, ""}) {}
    ~LocaleScope()
    {
        std::setlocale(LC_ALL, "C");
        ::unsetenv("LOCPATH");
        term_setup();
    }
    LocaleScope(const LocaleScope &) = delete;
    LocaleScope &operator=(const LocaleScope &) = delete;
    bool ok() const { return ok_; }

private:
    bool ok_ = false;
};

}  // namespace trevo_test

// C.UTF-8 comes with the C library (Debian package libc-bin).
#define UTF8_LOCALE_OR_SKIP(scope)                                                                           \
    ::trevo_test::LocaleScope scope("C.UTF-8");                                                              \
    if (!scope.ok())                                                                                         \
    GTEST_SKIP() << "locale C.UTF-8 not installed (Debian package libc-bin)"
