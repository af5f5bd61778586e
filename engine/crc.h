// CRC-16 (polynomial 0x8005, reflected) of the LAME tag.
#pragma once

#include <cstddef>
#include <cstdint>

uint16_t crc_compute(const unsigned char *data, size_t length, uint16_t init);
