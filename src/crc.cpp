// Placeholder until this module is written.
#include "src/crc.h"

uint16_t crc_compute(const unsigned char *, size_t, uint16_t init) { return init; }
