// Polyphase synthesis filterbank: subband samples to PCM.
#pragma once

#include <cstdint>

#include "engine/fixed.h"
#include "engine/frame.h"

struct lyn_pcm {
    unsigned int pcm_rate;
    uint16_t pcm_channels;
    uint16_t pcm_length;  // samples per channel
    lyn_fixed_t pcm_samples[2][1152];
};

struct lyn_synth {
    // Channel, half, parity, row, slot: 16 fraction bits, or 28 in full
    // accuracy.
    int32_t fbank[2][2][2][16][8];
    unsigned int slot_phase;
    lyn_pcm out_pcm;
    // Per channel, bit p set: the filter memory slot at phase p holds DCT
    // outputs too large for the 32-bit window sums, which take their
    // 64-bit form while any bit is set.
    uint16_t loud_slots[2];
    // Whether fbank holds full-accuracy values (28 fraction bits).
    bool fbank_full;
};

void lyn_synth_init(lyn_synth *synth);
void lyn_synth_mute(lyn_synth *synth);
void lyn_synth_frame(lyn_synth *synth, const lyn_frame *frame);
