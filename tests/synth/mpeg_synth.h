// Stream synthesizer for the tests: writes MPEG audio streams (Layers I, II
// and III; MPEG-1, MPEG-2 lower sampling frequencies and MPEG 2.5) from
// chosen or seeded-random parameters, so that every corner of the bitstream
// syntax can be produced on purpose. It is an encoder without a psychoacoustic
// model: the quantised values, scale factors, gains and table choices are
// drawn at random within what the syntax allows, and the global gains are set
// so that the decoded signal stays well below full scale.
//
// The Huffman codes and band widths come from the table texts in
// tools/tables/ (see table_dir()), the same texts the engine's tables are generated from; nothing here uses the engine.
// With TREVO_SYNTH_TRACE=1 in the environment the Layer III side
// information of every frame written goes to standard error (=2 adds the
// quantised values).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace mpeg_synth {

enum class Version { mpeg1, mpeg2, mpeg25 };

// Deliberately broken streams: one frame (Spec::fault_frame) carries the
// fault, every other frame stays legal.
enum class Fault {
    none,
    js_block_type,        // joint stereo (with a mode extension) whose channels differ in block type
    js_mixed_flag,        // ... or only in the mixed-block flag
    reserved_block_type,  // window switching with block type 0
    scfsi_short,          // MPEG-1 short blocks with scale factor selection info
    big_values,           // big_values of 289
    table_select,         // Huffman table 4 in region 0
    part2_too_long,       // part2_3_length shorter than the scale factors
    main_data_begin,      // main data that begins before the stream
    crc,                  // a wrong CRC word
    huffman_overrun,      // big-values codes that run past part2_3_length
    l1_allocation,        // Layer I allocation value 15
    l2_bitrate_mode,      // Layer II single channel at 224 kbit/s
};

// Readings where other decoders take the standard differently from this
// decoder; the synthesizer can write a stream in either form, carrying the
// same spectra.
enum class Reading {
    design,  // as this decoder reads the stream
    // As mpg123 reads it: region 0 of LSF mixed blocks ends at line 36, of
    // MPEG 2.5 mixed blocks after the eighth long band (not after the
    // eighth coded band), and an LSF intensity position is illegal when it
    // is 7 (not when it is the largest value of its partition's width, zero
    // widths included).
    peers,
};

struct Spec {
    unsigned layer = 3;
    Version version = Version::mpeg1;
    unsigned rate_index = 0;             // header sampling-frequency field, 0..2
    unsigned mode = 0;                   // header mode field: 0 stereo, 1 joint, 2 dual, 3 single
    std::vector<unsigned> bitrates{9};   // bit-rate index per frame, cycled; 0 = free format
    unsigned free_kbps = 0;              // rate of a free-format stream
    std::vector<unsigned> mode_exts{0};  // mode extension per frame, cycled (joint stereo)
    bool crc = false;
    unsigned frames = 8;
    uint64_t seed = 1;
    double level = 0.08;  // rough RMS of the decoded signal, full scale 1

    // Layer III.
    double p_switch = 0.35;              // chance per granule of leaving long blocks
    double p_mixed = 0.4;                // chance that a switched granule has the mixed-block flag
    double p_scfsi = 0.5;                // chance per frame and channel of scale factor selection info
    double p_lean = 0.3;                 // chance that a frame uses little of its room (the reservoir fills)
    int block_type = -1;                 // every granule of this block type (-1: a natural sequence)
    int mixed = -1;                      // every switched granule mixed (1) or not (0); -1: p_mixed
    int intensity_bands = -1;            // coded bands that keep right-channel data under intensity stereo
    int intensity_position = -1;         // every right-channel position (scale factor) of intensity granules
    bool same_mixed_tables = true;       // LSF/2.5 mixed blocks: one table for both regions
    bool lsf_illegal_positions = false;  // LSF intensity positions at their partition's maximum
    bool lsf_mixed_intensity = true;     // LSF mixed blocks in frames with intensity stereo
    bool mixed_8000 = false;             // mixed blocks at 8000 Hz
    Reading reading = Reading::design;

    Fault fault = Fault::none;
    unsigned fault_frame = 2;
};

struct Stream {
    std::string bytes;
    std::set<std::string> features;  // syntax features the stream contains
    unsigned frames = 0;
    unsigned channels = 0;
    unsigned sample_rate = 0;
    unsigned samples_per_frame = 0;
};

Stream synthesize(const Spec &spec);

// One line naming the stream's parameters.
std::string describe(const Spec &spec);

// Where the table texts are read from.
std::string table_dir();

}  // namespace mpeg_synth
