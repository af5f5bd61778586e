// Placeholder until this module is written.
#include "src/player.h"

volatile std::sig_atomic_t status_line_length = 0;
int show_line(const char *, ...) { return 0; }
void report_error(const char *, const char *, ...) {}
