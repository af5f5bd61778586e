// The CRC-16 that protects MPEG audio frames, over bits read with the
// reader of engine/lyn.h.
#pragma once

#include "engine/lyn.h"

constexpr unsigned LYN_CRC_POLY = 0x8005;

// CRC of the n bits from cursor on, continuing from init.
unsigned lyn_bit_crc(lyn_bitptr cursor, unsigned n, unsigned init);
