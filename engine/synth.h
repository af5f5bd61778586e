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
    int32_t fbank[2][2][2][16][8];  // channel, half, parity, row, slot; 16 fraction bits
    unsigned int slot_phase;
    lyn_pcm out_pcm;
    // Per channel and phase: whether that filter memory slot holds DCT
    // outputs too large for the 32-bit window sums; and how many such
    // slots each channel holds (the window takes its 64-bit form if any).
    uint8_t loud_slot[2][16];
    uint8_t loud_count[2];
};

void lyn_synth_init(lyn_synth *synth);
void lyn_synth_mute(lyn_synth *synth);
void lyn_synth_frame(lyn_synth *synth, const lyn_frame *frame);
