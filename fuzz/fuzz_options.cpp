// Fuzzes the command line's value readers (decibels, hertz, time
// specifications). A bad value ends the program through fatal_error; the
// exit hook is replaced by one that throws back here, so one process can
// try many values.
#include <cstddef>
#include <cstdint>
#include <string>

#include "src/trevo.h"

namespace {

struct fatal_exit_called {
    int status;
};

[[noreturn]] void throw_instead_of_exit(int status)
{
    throw fatal_exit_called{status};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    fatal_exit = throw_instead_of_exit;
    // The first byte picks the reader; the rest, up to a NUL, is the text.
    unsigned which = data[0] % 4;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    try {
        switch (which) {
        case 0:
            (void)read_decibels(text.c_str());
            break;
        case 1:
            (void)read_hertz(text.c_str());
            break;
        case 2:
            (void)read_time_spec(text.c_str(), "start time", false);
            break;
        default:
            (void)read_time_spec(text.c_str(), "playing time", true);
            break;
        }
    } catch (const fatal_exit_called &) {
    }
    return 0;
}
