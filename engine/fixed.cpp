// Placeholder until this module is written.
#include "engine/fixed.h"

lyn_fixed_t lyn_f_div(lyn_fixed_t, lyn_fixed_t) { return 0; }
