// Runs one of the command line's value readers on a byte string. A bad
// value ends the program through fatal_error; the exit hook is replaced by
// one that throws back here, so one process can try many values. Shared
// by the option fuzz target and the replay of its regression inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "src/trevo.h"

namespace trevo_fuzz {

struct fatal_exit_called {
    int status;
};

[[noreturn]] inline void throw_instead_of_exit(int status) { throw fatal_exit_called{status}; }

// The first byte picks the reader; the rest, up to a NUL, is the text.
// Returns false when the reader refused the value.
inline bool run_option_reader(const uint8_t *data, size_t size)
{
    if (size == 0)
        return false;
    fatal_exit_fn saved = fatal_exit;
    fatal_exit = throw_instead_of_exit;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text.resize(text.find('\0') == std::string::npos ? text.size() : text.find('\0'));
    bool accepted = true;
    try {
        switch (data[0] % 4) {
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
        accepted = false;
    }
    fatal_exit = saved;
    return accepted;
}

}  // namespace trevo_fuzz
