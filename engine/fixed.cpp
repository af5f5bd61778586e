// Fixed-point division, used by the application for rate ratios.
#include "engine/fixed.h"

lyn_fixed_t lyn_f_div(lyn_fixed_t x, lyn_fixed_t y)
{
    // Work in 64 bits so that negating -8.0 cannot overflow.
    int64_t xx = x, yy = y;
    int64_t q = xx / yy;
    if (q < 0)
        q = -q;
    if (xx < 0) {
        xx = -xx;
        yy = -yy;
    }
    int64_t r = xx % yy;  // xx >= 0, so 0 <= r < |yy|
    if (yy < 0) {
        xx = -xx;
        yy = -yy;
    }
    // yy > 0 now and the sign of xx is the sign of the result.
    if (q > 7) {
        if (q == 8 && r == 0 && xx < 0)
            return static_cast<lyn_fixed_t>(0x80000000u);
        return 0;  // overflow
    }

    int bits = LYN_FRAC_BITS;
    while (bits > 0 && r != 0) {
        q <<= 1;
        r <<= 1;
        if (r >= yy) {
            r -= yy;
            ++q;
        }
        --bits;
    }
    if (2 * r >= yy)  // halves round away from zero
        ++q;
    if (xx < 0)
        q = -q;
    return static_cast<lyn_fixed_t>(static_cast<uint32_t>(static_cast<uint64_t>(q) << bits));
}
