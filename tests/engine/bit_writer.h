// Writes bits most significant first, for the tests of the Layer III
// stages, and reads them back with the engine's reader.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/huffman.h"
#include "engine/lyn.h"

struct bit_writer {
    std::vector<unsigned char> bytes;
    unsigned bits = 0;
    void put(uint32_t value, unsigned n)
    {
        for (unsigned i = n; i-- > 0;) {
            if (bits % 8 == 0)
                bytes.push_back(0);
            if (i < 32 && ((value >> i) & 1))
                bytes.back() |= static_cast<unsigned char>(0x80 >> (bits % 8));
            ++bits;
        }
    }
    // One Huffman code word (length << 24 | code bits).
    void code(uint32_t word) { put(lyn_huff_build::code_bits(word), lyn_huff_build::code_len(word)); }
    // Guard bytes after the bits written.
    const unsigned char *data()
    {
        bytes.resize(bytes.size() + 16, 0);
        return bytes.data();
    }
    // A reader over the bits written and the guard bytes.
    lyn_bitptr reader()
    {
        data();
        lyn_bitptr bp;
        lyn_bit_init(&bp, bytes.data(), bytes.data() + bytes.size());
        return bp;
    }
};
