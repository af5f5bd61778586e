// Layer III decoding stages: side information, scale factors, Huffman
// decoding and requantisation, and the reconstruction of subband samples
// (stereo, reorder, alias reduction, IMDCT, overlap). The bit reservoir is
// in engine/reservoir.h.
#pragma once

#include <cstdint>

#include "engine/bit.h"
#include "engine/fixed.h"
#include "engine/frame.h"
#include "engine/layer3_tables.h"

enum : uint8_t {
    LYN_L3F_COUNT1_B = 0x01,
    LYN_L3F_SF_SCALE = 0x02,
    LYN_L3F_PREFLAG = 0x04,
    LYN_L3F_MIXED = 0x08,
};

struct lyn_l3_channel {
    uint16_t part2_3_length;
    uint16_t big_values;
    uint16_t global_gain;
    uint16_t scalefac_compress;
    uint8_t ch_flags;
    uint8_t block_type;
    uint8_t table_select[3];
    uint8_t subblock_gain[3];
    uint8_t region0_count;
    uint8_t region1_count;
    uint8_t scalefac[39];
};

struct lyn_l3_granule {
    lyn_l3_channel ch[2];
};

struct lyn_l3_sideinfo {
    unsigned int main_data_begin;
    unsigned int private_bits;
    uint8_t scfsi[2];
    lyn_l3_granule gr[2];
};

// Band widths of one channel's block kind.
struct lyn_l3_bands {
    const uint8_t *width;
    unsigned count;
};

// Sample-rate index 0..8 of the band tables.
unsigned lyn_l3_rate_index(const lyn_header *header);
lyn_l3_bands lyn_l3_channel_bands(unsigned rate_index, const lyn_l3_channel *channel);

int lyn_l3_sideinfo_parse(lyn_bitptr *cursor, const lyn_header *header, lyn_l3_sideinfo *si,
                          unsigned *data_bits);
int lyn_l3_decode(lyn_bitptr *cursor, lyn_frame *frame, lyn_l3_sideinfo *si, unsigned nch);

// Scale factors, exponents, requantisation and Huffman decoding.
unsigned lyn_l3_scalefactors_bits(const lyn_l3_channel *channel, unsigned scfsi, unsigned granule);
unsigned lyn_l3_scalefactors_lsf_bits(const lyn_l3_channel *channel, int intensity_ch);
unsigned lyn_l3_scalefactors(lyn_bitptr *cursor, lyn_l3_channel *channel, const lyn_l3_channel *gr0,
                             unsigned scfsi, unsigned granule);
unsigned lyn_l3_scalefactors_lsf(lyn_bitptr *cursor, lyn_l3_channel *channel, uint8_t *flags, int mode_ext);
void lyn_l3_exponents(const lyn_l3_channel *channel, const uint8_t *width, int exponent[39]);
lyn_fixed_t lyn_l3_requantize(unsigned x, int exp);
int lyn_l3_huffdecode(lyn_bitptr *cursor, lyn_fixed_t xr[576], const lyn_l3_channel *channel,
                      const uint8_t *width, const int exponent[39], unsigned part2_length);

// Reconstruction.
int lyn_l3_stereo(lyn_fixed_t xr[2][576], lyn_l3_granule *granule, lyn_header *header, lyn_l3_bands bands,
                  const uint8_t *lsf_flags);
// The portable mid/side of n lines (lyn_dsp.l3_midside is the one in use).
void lyn_l3_midside(lyn_fixed_t *left, lyn_fixed_t *right, unsigned n);
// Reorders a short-block granule's lines into subbands; returns a line
// from which on every line is zero.
unsigned lyn_l3_reorder(lyn_fixed_t xr[576], lyn_l3_bands bands, bool mixed);
// The portable alias reduction (lyn_dsp.l3_aliasreduce is the one in use).
void lyn_l3_aliasreduce(lyn_fixed_t *xr, unsigned lines);
void lyn_l3_sdct9(const lyn_fixed_t x[9], lyn_fixed_t *out, unsigned stride);
void lyn_l3_imdct_l(const lyn_fixed_t X[18], lyn_fixed_t z[36], unsigned block_type);
void lyn_l3_imdct_s(const lyn_fixed_t X[18], lyn_fixed_t z[36]);
// Largest magnitude sum of a block's 18 inputs for which no intermediate
// value of the 32-bit transform can reach 8.0: any intermediate of the
// long transform is a linear form of the inputs with coefficients of at
// most 7.841 in magnitude (reached by the product Q of the odd half's
// kernel, for input 0: 2cos(pi/72) * 2cos(pi/36) * 2cos(pi/18)); the short transform's values have
// coefficients of at most 1. The rounding errors are far below the margin.
// Blocks above these sums take the 64-bit form.
constexpr lyn_fixed_t LYN_L3_IMDCT_L_SAFE_SUM = lyn_fixed_t{1} << 28;  // 1.0
constexpr lyn_fixed_t LYN_L3_IMDCT_S_SAFE_SUM = lyn_fixed_t{7} << 28;  // 7.0
// The transforms in 64-bit values, saturating their outputs; equal to the
// 32-bit ones wherever those do not wrap.
void lyn_l3_imdct_l_wide(const lyn_fixed_t X[18], lyn_fixed_t z[36], unsigned block_type);
void lyn_l3_imdct_s_wide(const lyn_fixed_t X[18], lyn_fixed_t z[36]);
// The transforms of full accuracy: each block with up to LYN_L3_GUARD_BITS
// guard bits below its inputs' 28 fraction bits, as many as its magnitude
// sum leaves room for in the 32-bit form (blocks beyond that as the
// 64-bit form above).
constexpr unsigned LYN_L3_GUARD_BITS = 4;
void lyn_l3_imdct_l_full(const lyn_fixed_t X[18], lyn_fixed_t z[36], unsigned block_type);
void lyn_l3_imdct_s_full(const lyn_fixed_t X[18], lyn_fixed_t z[36]);
void lyn_l3_overlap(const lyn_fixed_t z[36], lyn_fixed_t overlap[18], lyn_fixed_t (*sb_samples)[32],
                    unsigned sb);
void lyn_l3_freqinvert(lyn_fixed_t (*sb_samples)[32], unsigned sb);
// Fills the stereo stage's entries of the stage function table (through
// lyn_l3_dsp_init).
struct lyn_dsp_table;
void lyn_l3_stereo_dsp_init(lyn_dsp_table *table, bool avx2);
void lyn_l3_reconstruct(lyn_frame *frame, lyn_fixed_t xr[576], const lyn_l3_channel *channel,
                        lyn_l3_bands bands, unsigned ch, unsigned granule);
