// Placeholder until this module is written.
#include "engine/bit.h"

void lyn_bit_init(lyn_bitptr *bp, const unsigned char *bytes) { bp->cur = bytes; bp->cached = 0; bp->avail = 8; }
unsigned lyn_bit_length(const lyn_bitptr *, const lyn_bitptr *) { return 0; }
const unsigned char *lyn_bit_nextbyte(const lyn_bitptr *bp) { return bp->cur; }
void lyn_bit_skip(lyn_bitptr *, unsigned) {}
uint32_t lyn_bit_read(lyn_bitptr *, unsigned) { return 0; }
unsigned lyn_bit_crc(lyn_bitptr, unsigned, unsigned init) { return init; }
