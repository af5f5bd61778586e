// The stream synthesizer: bit writing, headers and CRCs, the code and band
// tables read from their texts, and one frame writer per layer. Layer III
// granules are drawn at random within the syntax, Huffman-coded and placed
// in a bit reservoir of its own, so main data can begin frames back.
#include "mpeg_synth.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

namespace mpeg_synth {

std::string table_dir() { return std::string(TREVO_SOURCE_DIR) + "/tools/tables"; }

namespace {

// ---- random numbers -------------------------------------------------------

// SplitMix64, its state started from a mixed seed so that neighbouring
// seeds give unrelated streams.
class Rng {
public:
    explicit Rng(uint64_t seed) : s_(mix(seed ^ 0x2545F4914F6CDD1Dull)) {}
    // The state moves on by an odd constant, so it passes through all 2^64 values before it
    // repeats. The mixing shapes only the output, never the state.
    uint64_t next() { return mix(s_ += 0x9E3779B97F4A7C15ull); }
    // A bound of 0 returns 0 without drawing, so such a call leaves the sequence where it was.
    // Adding or removing any draw changes every later value for the same seed.
    unsigned below(unsigned n) { return n ? static_cast<unsigned>(next() % n) : 0; }
    // Both ends are included: range(1, 14) draws one of 14 values. lo must not exceed hi.
    int range(int lo, int hi) { return lo + static_cast<int>(below(static_cast<unsigned>(hi - lo + 1))); }
    // Keeps the top 53 bits, as many as a double holds exactly, so the result is at least 0 and
    // always below 1.
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    // Uses up one draw whatever p is. A p of 0 is never true and a p of 1 always is.
    bool chance(double p) { return uniform() < p; }

private:
    static uint64_t mix(uint64_t z)
    {
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t s_;
};

// ---- bits -----------------------------------------------------------------

class Bits {
public:
    // Only the low bit of b counts. A zero byte is added at each byte boundary, so the unused bits
    // of the last byte are always 0.
    void push(unsigned b)
    {
        if (n_ % 8 == 0)
            bytes_.push_back(0);
        if (b & 1)
            bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> (n_ % 8)));
        ++n_;
    }
    // v's low n bits, most significant first.
    void put(uint32_t v, unsigned n)
    {
        for (unsigned i = n; i-- > 0;)
            push((v >> i) & 1);
    }
    void append(const Bits &o)
    {
        for (size_t i = 0; i < o.n_; ++i)
            push(o.bit(i));
    }
    // Takes no care of the range: i must be below size().
    unsigned bit(size_t i) const { return (bytes_[i / 8] >> (7 - i % 8)) & 1; }
    size_t size() const { return n_; }
    const std::vector<uint8_t> &bytes() const { return bytes_; }
    void clear()
    {
        bytes_.clear();
        n_ = 0;
    }

private:
    std::vector<uint8_t> bytes_;
    size_t n_ = 0;
};

// CRC-16 (generator 0x8005, MSB first) continued over count bits from `from`.
unsigned crc16(unsigned crc, const Bits &b, size_t from, size_t count)
{
    // Each step compares the register's top bit with the data bit. From 0xFFFF, a 1 bit only
    // shifts and gives 0xFFFE, while a 0 bit also applies the generator and gives 0x7FFB. Being
    // able to pass in the old value lets fill_crc skip the CRC word between two ranges.
    for (size_t i = 0; i < count; ++i) {
        unsigned bit = b.bit(from + i);
        crc = (((crc >> 15) ^ bit) & 1) ? ((crc << 1) ^ 0x8005) : (crc << 1);
        crc &= 0xFFFF;
    }
    return crc;
}

// ---- tables ----------------------------------------------------------------

struct Code {
    // The length is kept apart from the value because leading zeros count: "001" is length 3 with
    // value 1.
    unsigned len = 0;
    uint32_t bits = 0;
};

// One big-values table as a granule selects it. Several table numbers can share the same codes and
// differ only in linbits, the extra bits that follow a value of 15.
struct PairTable {
    bool exists = false;
    unsigned size = 0;  // x and y run over 0..size-1
    unsigned linbits = 0;
    std::vector<Code> codes;  // [x * size + y]
};

// Everything read from the table texts, indexed the way the writers need it. Once loaded by
// tables() it is never changed.
struct Tables {
    PairTable pair[32];
    Code quad[2][16];  // [table B][v w x y as 4 bits]
    // Band widths per sample-rate index (0 = 48000 ... 8 = 8000 Hz) and kind
    // (0 long, 1 short, 2 mixed), one entry per coded band (short bands once
    // per window).
    std::vector<unsigned> bands[9][3];
};

Code parse_code(const std::string &len, const std::string &bits)
{
    Code c;
    c.len = static_cast<unsigned>(std::stoul(len));
    // A "-" stands for a code without bits and leaves the value 0.
    if (bits != "-")
        for (char ch : bits)
            c.bits = (c.bits << 1) | (ch == '1');
    return c;
}

// Reads the Huffman file line by line. A "table" or "quad" line says where the following code
// lines go, and these are told apart by their number of fields, 4 for pairs and 6 for quadruples.
// At most one of cur and quad is active. Files that cannot be opened throw.
Tables load_tables()
{
    Tables t;
    const std::string dir = table_dir();
    std::ifstream huff(dir + "/huffman.txt");
    if (!huff)
        throw std::runtime_error("cannot read " + dir + "/huffman.txt");
    std::map<unsigned, PairTable> code_tables;
    std::vector<std::array<unsigned, 3>> maps;  // number, code table, linbits
    std::string line;
    PairTable *cur = nullptr;
    int quad = -1;
    unsigned quad_n = 0;
    while (std::getline(huff, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::vector<std::string> f;
        for (std::string w; in >> w;)
            f.push_back(w);
        if (f[0] == "map") {
            // Table numbers mapped to "none" keep their default entry with size 0, so they must
            // never be used for coding.
            if (f[2] != "none")
                maps.push_back({static_cast<unsigned>(std::stoul(f[1])),
                                static_cast<unsigned>(std::stoul(f[3])),
                                static_cast<unsigned>(std::stoul(f[5]))});
        } else if (f[0] == "table") {
            cur = &code_tables[static_cast<unsigned>(std::stoul(f[1]))];
            cur->exists = true;
            cur->size = static_cast<unsigned>(std::stoul(f[3]));
            cur->codes.assign(cur->size * cur->size, Code{});
            quad = -1;
        } else if (f[0] == "quad") {
            // Table B goes to index 1, any other name to index 0, matching the count1_b flag that
            // put_quad uses as an index.
            quad = f[1] == "B";
            quad_n = 0;
            cur = nullptr;
        } else if (quad >= 0 && f.size() == 6) {
            // The place in the table comes from the order of the lines, not from the four values
            // printed on them, so the file must list v w x y from 0000 up to 1111.
            t.quad[quad][quad_n++] = parse_code(f[4], f[5]);
        } else if (cur && f.size() == 4) {
            unsigned x = static_cast<unsigned>(std::stoul(f[0])), y = static_cast<unsigned>(std::stoul(f[1]));
            cur->codes[x * cur->size + y] = parse_code(f[2], f[3]);
        }
    }
    // Resolved only after the whole file is read, so a map line may come before the table it
    // names. Each number gets its own copy of the codes, which lets linbits differ; a name without
    // a table makes at() throw.
    for (const auto &m : maps) {
        t.pair[m[0]] = code_tables.at(m[1]);
        t.pair[m[0]].linbits = m[2];
    }

    std::ifstream sfb(dir + "/sfb_bands.txt");
    if (!sfb)
        throw std::runtime_error("cannot read " + dir + "/sfb_bands.txt");
    // Only these six rates may appear in the band file. Any other makes at() throw.
    const std::map<unsigned, unsigned> rate_index = {{48000, 0}, {44100, 1}, {32000, 2},
                                                     {24000, 3}, {22050, 4}, {16000, 5}};
    std::vector<unsigned> long_w[9], short_w[9];
    while (std::getline(sfb, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream in(line);
        std::string kind;
        unsigned rate;
        in >> kind >> rate;
        std::vector<unsigned> w;
        for (unsigned v; in >> v;)
            w.push_back(v);
        (kind == "long" ? long_w : short_w)[rate_index.at(rate)] = w;
    }
    // 12000 and 11025 Hz take the 16000 Hz bands; 8000 Hz has its own.
    for (unsigned r : {6u, 7u}) {
        long_w[r] = long_w[5];
        short_w[r] = short_w[5];
    }
    // The long widths add up to 576 lines and the short ones to 192, a third of that, since each
    // short band is coded once for each of three windows. Any edit must keep these sums.
    long_w[8] = {12, 12, 12, 12, 12, 12, 16, 20, 24, 28, 32, 40, 48, 56, 64, 76, 90, 2, 2, 2, 2, 2};
    short_w[8] = {8, 8, 8, 12, 16, 20, 24, 28, 36, 2, 2, 2, 26};
    for (unsigned r = 0; r < 9; ++r) {
        t.bands[r][0] = long_w[r];
        // Each short band is entered three times in a row, so 13 bands give 39 entries, the size
        // of the arrays kept per coded band.
        for (unsigned w : short_w[r])
            for (unsigned k = 0; k < 3; ++k)
                t.bands[r][1].push_back(w);
        // Mixed: the long bands of the first 36 lines, then the short bands
        // from band 3 on.
        std::vector<unsigned> &m = t.bands[r][2];
        if (r < 8) {
            // Takes long bands until 36 lines are covered, however many that needs at this rate.
            // Short bands 0 to 2 would cover the same lines, so the short part goes on with band
            // 3.
            unsigned l = 0;
            for (unsigned b = 0; l < 36; ++b) {
                m.push_back(long_w[r][b]);
                l += long_w[r][b];
            }
            for (unsigned b = 3; b < 13; ++b)
                for (unsigned k = 0; k < 3; ++k)
                    m.push_back(short_w[r][b]);
        } else {
            m = {12, 12, 12, 4, 4, 4};
            for (unsigned b = 2; b < 13; ++b)
                for (unsigned k = 0; k < 3; ++k)
                    m.push_back(short_w[r][b]);
        }
    }
    return t;
}

const Tables &tables()
{
    // Loaded on first use and then shared. If loading throws, the variable stays uninitialised and
    // the next call tries again.
    static const Tables t = load_tables();
    return t;
}

// ---- headers ---------------------------------------------------------------

constexpr unsigned bitrate_kbps[5][15] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG-1 Layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG-1 Layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG-1 Layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // LSF Layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // LSF Layers II, III
};

// The index must be 0 to 2. MPEG-2 halves the MPEG-1 rate and MPEG-2.5 quarters it, so index 2
// gives 32000, 16000 or 8000 Hz.
unsigned sample_rate_of(Version v, unsigned index)
{
    constexpr unsigned base[3] = {44100, 48000, 32000};
    return v == Version::mpeg1 ? base[index] : v == Version::mpeg2 ? base[index] / 2 : base[index] / 4;
}

const char *version_name(Version v)
{
    return v == Version::mpeg1 ? "MPEG-1" : v == Version::mpeg2 ? "MPEG-2" : "MPEG-2.5";
}

// The values as they go into the header, apart from layer, version and crc, which write_header
// translates. header_of fills the struct by position, so the order of the fields matters.
struct Header {
    unsigned layer, bitrate_index, rate_index, padding, mode, mode_ext;
    Version version;
    bool crc, priv, copyright, original;
};

// Writes 32 bits, and 16 more for an empty CRC word if there is one. The layer is stored as 4
// minus its number, so Layer III is 1, and the protection bit is 0 when a CRC follows.
void write_header(Bits &b, const Header &h)
{
    b.put(0x7FF, 11);
    b.put(h.version == Version::mpeg1 ? 3 : h.version == Version::mpeg2 ? 2 : 0, 2);
    b.put(4 - h.layer, 2);
    b.put(h.crc ? 0 : 1, 1);
    b.put(h.bitrate_index, 4);
    b.put(h.rate_index, 2);
    b.put(h.padding, 1);
    b.put(h.priv, 1);
    b.put(h.mode, 2);
    b.put(h.mode_ext, 2);
    b.put(h.copyright, 1);
    b.put(h.original, 1);
    b.put(0, 2);  // no emphasis
    if (h.crc)
        b.put(0, 16);  // filled in once the protected bits are written
}

// Fills in the CRC word of the frame that starts at bit 0 of b, over the
// header's last 16 bits and `protected_bits` bits after the CRC word.
void fill_crc(std::vector<uint8_t> &frame, const Bits &b, size_t protected_bits, bool spoil)
{
    // Starts at 0xFFFF and takes bits 16 to 31, then goes on at bit 48, stepping over the CRC
    // word. The bits are read from b, but the result is stored in the finished frame as bytes 4
    // and 5, high byte first.
    unsigned crc = crc16(0xFFFF, b, 16, 16);
    crc = crc16(crc, b, 48, protected_bits);
    // Flipping some bits makes a CRC that is certain to differ from the right one.
    if (spoil)
        crc ^= 0x1234;
    frame[4] = static_cast<uint8_t>(crc >> 8);
    frame[5] = static_cast<uint8_t>(crc);
}

unsigned bitrate_row(unsigned layer, Version v)
{
    return v == Version::mpeg1 ? layer - 1 : (layer == 1 ? 3 : 4);
}

// Frame length in bytes.
unsigned frame_bytes(unsigned layer, Version v, unsigned kbps, unsigned rate, unsigned pad)
{
    unsigned long br = kbps * 1000ul;
    if (layer == 1)
        return static_cast<unsigned>(4 * (12 * br / rate + pad));
    // Layer III frames at the lower sample rates hold 576 samples, half of the usual 1152, so the
    // factor halves too.
    unsigned slots = (layer == 3 && v != Version::mpeg1) ? 72 : 144;
    return static_cast<unsigned>(slots * br / rate + pad);
}

// Per-frame header fields: bit rate, padding.
struct FramePlan {
    // What is fixed for a frame before its contents are drawn. The sizes must be known early
    // because Layer III lays out the main-data space of the whole stream first.
    unsigned bitrate_index, kbps, padding, bytes, mode_ext;
};

// Walks the bit-rate and mode-extension lists in a circle, so a list of three serves frames 0, 3,
// 6 and so on with its first entry. The bit-rate list must not be empty, nor the extension list in
// joint stereo.
std::vector<FramePlan> plan_frames(const Spec &s, Rng &rng)
{
    std::vector<FramePlan> plan;
    const unsigned rate = sample_rate_of(s.version, s.rate_index);
    const unsigned row = bitrate_row(s.layer, s.version);
    for (unsigned k = 0; k < s.frames; ++k) {
        FramePlan p{};
        p.bitrate_index = s.bitrates[k % s.bitrates.size()];
        // Index 0 means free format, whose rate the header does not tell, so it comes from the
        // spec.
        p.kbps = p.bitrate_index == 0 ? s.free_kbps : bitrate_kbps[row][p.bitrate_index];
        // The first frame of a free-format stream is unpadded: decoders find
        // the rate from its length.
        p.padding = (p.bitrate_index == 0 && k == 0) ? 0 : rng.below(2);
        p.bytes = frame_bytes(s.layer, s.version, p.kbps, rate, p.padding);
        p.mode_ext = s.mode == 1 ? s.mode_exts[k % s.mode_exts.size()] : 0;
        plan.push_back(p);
    }
    return plan;
}

// The private, copyright and original bits stay the same through a stream
// (decoders use unchanging header fields to recognise a stream), drawn
// from the seed.
Header header_of(const Spec &s, const FramePlan &p, Rng &)
{
    // Uses the spec's own seed, not the one in use at the moment, so these bits stay put when
    // synthesize() tries again with another seed.
    return Header{s.layer,          p.bitrate_index, s.rate_index, p.padding,         s.mode,
                  p.mode_ext,       s.version,       s.crc,        (s.seed & 1) != 0, (s.seed & 2) != 0,
                  (s.seed & 4) != 0};
}

// Filler for bytes no decoder reads: never 0xFF, so it cannot look like a
// sync word.
uint8_t filler(Rng &rng) { return static_cast<uint8_t>(rng.below(255)); }

// ---- Layers I and II ---------------------------------------------------------

// Layer II quantisation classes: steps, bits per sample (0 = grouped), code bits.
struct QuantClass {
    // A nonzero group means that three samples share one code of code_bits; zero means that each
    // sample has a code of its own. With 3 steps, three samples have 27 combinations, which fit in
    // 5 bits.
    unsigned steps, group, code_bits;
};
constexpr QuantClass l2_classes[17] = {
    {3, 2, 5},     {5, 3, 7},     {7, 0, 3},      {9, 4, 10},     {15, 0, 4},    {31, 0, 5},
    {63, 0, 6},    {127, 0, 7},   {255, 0, 8},    {511, 0, 9},    {1023, 0, 10}, {2047, 0, 11},
    {4095, 0, 12}, {8191, 0, 13}, {16383, 0, 14}, {32767, 0, 15}, {65535, 0, 16}};
// Allocation classes: field bits and the row of class indexes.
constexpr unsigned l2_alloc_bits[8] = {2, 2, 3, 3, 4, 4, 4, 4};
// An allocation class gives the field width above and, through this table, a row of
// l2_class_index, whose entries point into l2_classes.
constexpr unsigned l2_alloc_row[8] = {0, 3, 3, 1, 2, 3, 4, 5};
constexpr uint8_t l2_class_index[6][15] = {
    {0, 1, 16},
    {0, 1, 2, 3, 4, 5, 16},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14},
    {0, 1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16},
    {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
};

// The part of an allocation table the writer needs. Only entries of alloc_class below sblimit are
// meaningful.
struct L2Layout {
    char name;
    unsigned sblimit;
    uint8_t alloc_class[32];
};

L2Layout l2_layout(char name)
{
    L2Layout l{name, 0, {}};
    auto fill = [&](unsigned from, unsigned to, uint8_t c) {
        for (unsigned sb = from; sb <= to; ++sb)
            l.alloc_class[sb] = c;
    };
    switch (name) {
    case 'A':
    case 'B':
        // Tables A and B differ only in how many subbands they use, so both are filled alike up to
        // subband 29. The entries past sblimit are not read.
        l.sblimit = name == 'A' ? 27 : 30;
        fill(0, 2, 7);
        fill(3, 10, 6);
        fill(11, 22, 3);
        fill(23, 29, 0);
        break;
    case 'C':
    case 'D':
        l.sblimit = name == 'C' ? 8 : 12;
        fill(0, 1, 5);
        fill(2, 11, 2);
        break;
    default:  // LSF
        l.sblimit = 30;
        fill(0, 3, 4);
        fill(4, 10, 2);
        fill(11, 29, 1);
        break;
    }
    return l;
}

char l2_table_name(const Spec &s, const FramePlan &p, unsigned nch)
{
    const unsigned rate = sample_rate_of(s.version, s.rate_index);
    if (s.version != Version::mpeg1)
        return 'L';
    if (p.bitrate_index == 0)
        return rate == 48000 ? 'A' : 'B';
    // The choice goes by the rate per channel: 96 kbit/s in stereo counts as 48 and takes table C,
    // or D at 32000 Hz. Free format was handled above as if its rate were high.
    unsigned r = nch == 1 ? p.kbps : p.kbps / 2;
    if (r <= 48)
        return rate == 32000 ? 'D' : 'C';
    if (r <= 80)
        return 'A';
    return rate == 48000 ? 'A' : 'B';
}

// Scale factor index range for a subband signal of about the wanted level.
unsigned min_scale_index(const Spec &s, unsigned active)
{
    // scale 2 * 2^(-i/3); uniform samples have an RMS of about 0.58 of it,
    // and `active` subbands add up in power.
    double per_band = s.level / std::sqrt(std::max(1u, active)) / 0.58 / 2.0;
    // A higher index means a smaller scale, three steps for each halving. With level 0.25 and 16
    // active subbands, per_band is about 0.054 and the index 13. The upper clamp of 50 leaves the
    // callers, who draw from here up to 62, a range that is never empty.
    int i = static_cast<int>(std::ceil(-3.0 * std::log2(per_band)));
    return static_cast<unsigned>(std::clamp(i, 6, 50));
}

// Appends the Layer I or II frame written into `b` to the stream: filled
// out to the frame's size with random bytes, its CRC set when it has one.
void append_frame(const Bits &b, const FramePlan &p, bool crc, size_t protected_bits, Rng &rng, Stream &out)
{
    // Starts the random filler at the first byte the frame did not touch, so the spare bits of its
    // last byte stay 0. The resize also sets the final length: content beyond p.bytes would be cut
    // off.
    std::vector<uint8_t> frame = b.bytes();
    frame.resize(p.bytes, 0);
    for (size_t i = (b.size() + 7) / 8; i < frame.size(); ++i)
        frame[i] = filler(rng);
    if (crc)
        fill_crc(frame, b, protected_bits, false);
    out.bytes.append(frame.begin(), frame.end());
}

// Lowers random allocations of subbands below `sblimit` by `step` until
// `fits()`, keeping the subbands from `bound` up shared by the channels.
template <class Fits>
void fit_allocation(unsigned (&alloc)[2][32], unsigned sblimit, unsigned bound, unsigned nch, unsigned step,
                    Rng &rng, Fits fits, const char *layer)
{
    // Picks subbands at random, so the cuts spread over the spectrum. With step 3 an allocation of
    // 14 goes to 11, 8, 5, 2 and then 0. If all are 0 and the frame is still too small, it throws,
    // since no more picks could help.
    while (!fits()) {
        unsigned sb = rng.below(sblimit), ch = sb >= bound ? 0 : rng.below(nch);
        bool any = false;
        for (unsigned k = 0; k < 32; ++k)
            any = any || alloc[0][k] || alloc[1][k];
        if (!any)
            throw std::invalid_argument(std::string(layer) + " allocation does not fit the frame");
        if (alloc[ch][sb] > 0) {
            alloc[ch][sb] = alloc[ch][sb] > step ? alloc[ch][sb] - step : 0;
            // Channel 0 speaks for both channels from bound up, so its new value must be copied.
            // Otherwise the bit count and the written frame would disagree.
            if (sb >= bound)
                alloc[1][sb] = alloc[0][sb];
        }
    }
}

void write_layer1(const Spec &s, const FramePlan &p, Rng &rng, Stream &out, bool fault)
{
    const unsigned nch = s.mode == 3 ? 1 : 2;
    // Mode extensions 0 to 3 put the joint part at subband 4, 8, 12 or 16. In the other modes the
    // bound is 32, so no subband is shared.
    const unsigned bound = s.mode == 1 ? 4 + 4 * p.mode_ext : 32;
    unsigned alloc[2][32] = {};
    const unsigned top = rng.range(4, 32);  // subbands in use
    for (unsigned sb = 0; sb < top; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch) {
            // Allocation 15 is never drawn, because it is forbidden and kept for the fault below.
            // In shared subbands the second channel still makes its draw, but then takes the value
            // of the first.
            alloc[ch][sb] = rng.chance(0.15) ? 0 : rng.range(1, 14);
            if (sb >= bound)
                alloc[ch][sb] = alloc[0][sb];
        }
    // Must count exactly what is written below: 4 bits per allocation, 6 per scale factor, and 12
    // samples of one bit more than the allocation. Shared subbands have a scale factor for each
    // channel but one set of samples.
    auto bits_needed = [&] {
        unsigned n = 32 + (s.crc ? 16 : 0) + 4 * (nch * bound + (32 - bound) * (nch == 2 ? 1 : 0));
        if (nch == 1)
            n = 32 + (s.crc ? 16 : 0) + 128;
        for (unsigned sb = 0; sb < 32; ++sb)
            for (unsigned ch = 0; ch < nch; ++ch) {
                if (!alloc[ch][sb])
                    continue;
                n += 6;
                if (sb < bound || ch == 0)
                    n += 12 * (alloc[ch][sb] + 1);
            }
        return n;
    };
    fit_allocation(
        alloc, 32, bound, nch, 3, rng, [&] { return bits_needed() <= p.bytes * 8; }, "Layer I");
    // Set only after the fit, so the fitting can neither undo it nor count its bits.
    if (fault)
        alloc[0][0] = 15;

    Header h = header_of(s, p, rng);
    Bits b;
    write_header(b, h);
    for (unsigned sb = 0; sb < 32; ++sb)
        for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch)
            b.put(alloc[ch][sb], 4);
    // The Layer I CRC covers the allocations only, so the size is taken before the scale factors.
    // The 48 is the header and the CRC word; without a CRC the result is not used.
    const size_t protected_bits = b.size() - 48;
    unsigned active = 0;
    for (unsigned sb = 0; sb < 32; ++sb)
        active += alloc[0][sb] != 0;
    // The number of active subbands is counted in channel 0 alone, as an estimate of how many add
    // up.
    const unsigned smin = min_scale_index(s, active);
    for (unsigned sb = 0; sb < 32; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb])
                b.put(rng.range(static_cast<int>(smin), 62), 6);
    for (unsigned slot = 0; slot < 12; ++slot)
        for (unsigned sb = 0; sb < 32; ++sb)
            for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch)
                if (alloc[ch][sb] && alloc[ch][sb] < 15) {
                    unsigned nb = alloc[ch][sb] + 1;
                    b.put(rng.below((1u << nb) - 1), nb);  // all ones is forbidden
                } else if (alloc[ch][sb] == 15) {
                    // Keeps the forbidden allocation in line with the width it would have, 15 + 1
                    // bits, with samples of zero.
                    b.put(0, 16);
                }
    append_frame(b, p, s.crc, protected_bits, rng, out);
    if (s.mode == 1)
        out.features.insert("L1 joint bound:" + std::to_string(bound));
}

void write_layer2(const Spec &s, FramePlan p, Rng &rng, Stream &out, bool fault)
{
    // Works on a copy of the plan, so the change stays within this frame. The size is worked out
    // again so that the next header is still where the bit rate says, and the table choice below
    // sees the new rate as well.
    if (fault) {  // a single channel at 224 kbit/s
        p.bitrate_index = 11;
        p.kbps = 224;
        p.bytes = frame_bytes(2, s.version, p.kbps, sample_rate_of(s.version, s.rate_index), p.padding);
    }
    const unsigned nch = s.mode == 3 ? 1 : 2;
    const L2Layout lay = l2_layout(l2_table_name(s, p, nch));
    const unsigned sblimit = lay.sblimit;
    // Table C has only 8 subbands, so mode extension 3 gives 8 here rather than 16, and nothing is
    // shared.
    const unsigned bound = s.mode == 1 ? std::min(4 + 4 * p.mode_ext, sblimit) : sblimit;
    unsigned alloc[2][32] = {}, scfsi[2][32] = {};
    const unsigned top = rng.range(std::min(4u, sblimit), sblimit);
    for (unsigned sb = 0; sb < top; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch) {
            // All nonzero values of the field are legal: a 2-bit field allows 1 to 3, a 4-bit
            // field 1 to 15.
            unsigned max = (1u << l2_alloc_bits[lay.alloc_class[sb]]) - 1;
            alloc[ch][sb] = rng.chance(0.15) ? 0 : rng.range(1, static_cast<int>(max));
            if (sb >= bound)
                alloc[ch][sb] = alloc[0][sb];
            scfsi[ch][sb] = rng.below(4);
        }
    // Looks up the quantiser of allocation a, which must not be 0, as 0 means no samples and has
    // no entry. In table C, subband 0 has class 5 and so row 3; allocation 3 picks its third
    // entry, 3, which is the class with 9 steps.
    auto qclass = [&](unsigned sb, unsigned a) {
        return l2_classes[l2_class_index[l2_alloc_row[lay.alloc_class[sb]]][a - 1]];
    };
    auto bits_needed = [&] {
        unsigned n = 32 + (s.crc ? 16 : 0);
        for (unsigned sb = 0; sb < sblimit; ++sb)
            n += l2_alloc_bits[lay.alloc_class[sb]] * (sb < bound ? nch : 1);
        for (unsigned sb = 0; sb < sblimit; ++sb)
            for (unsigned ch = 0; ch < nch; ++ch) {
                if (!alloc[ch][sb])
                    continue;
                // The selector says how many scale factors are sent for the three parts of the
                // frame: three for 0, one for 2, two for 1 and 3. The same rule is used where they
                // are written, and the two must agree.
                n += 2 + 6 * (scfsi[ch][sb] == 0 ? 3 : scfsi[ch][sb] == 2 ? 1 : 2);
                if (sb < bound || ch == 0) {
                    QuantClass q = qclass(sb, alloc[ch][sb]);
                    // Each of the 12 groups of three samples takes one code when grouped and three
                    // codes otherwise.
                    n += 12 * (q.group ? q.code_bits : 3 * q.code_bits);
                }
            }
        return n;
    };
    fit_allocation(
        alloc, sblimit, bound, nch, 2, rng, [&] { return bits_needed() <= p.bytes * 8; }, "Layer II");

    Header h = header_of(s, p, rng);
    Bits b;
    write_header(b, h);
    for (unsigned sb = 0; sb < sblimit; ++sb)
        for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch)
            b.put(alloc[ch][sb], l2_alloc_bits[lay.alloc_class[sb]]);
    for (unsigned sb = 0; sb < sblimit; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) {
                b.put(scfsi[ch][sb], 2);
                out.features.insert("L2 scfsi:" + std::to_string(scfsi[ch][sb]));
            }
    // In Layer II the CRC also covers the scale factor selectors, but not the scale factors, so
    // the size has to be taken between the two.
    const size_t protected_bits = b.size() - 48;
    unsigned active = 0;
    for (unsigned sb = 0; sb < sblimit; ++sb)
        active += alloc[0][sb] != 0;
    const unsigned smin = min_scale_index(s, active);
    for (unsigned sb = 0; sb < sblimit; ++sb)
        for (unsigned ch = 0; ch < nch; ++ch)
            if (alloc[ch][sb]) {
                unsigned n = scfsi[ch][sb] == 0 ? 3 : scfsi[ch][sb] == 2 ? 1 : 2;
                for (unsigned k = 0; k < n; ++k)
                    b.put(rng.range(static_cast<int>(smin), 62), 6);
            }
    for (unsigned gr = 0; gr < 12; ++gr)
        for (unsigned sb = 0; sb < sblimit; ++sb)
            for (unsigned ch = 0; ch < (sb < bound ? nch : 1); ++ch) {
                if (!alloc[ch][sb])
                    continue;
                QuantClass q = qclass(sb, alloc[ch][sb]);
                if (q.group) {
                    // The three samples are the digits of a number in base steps. With 3 steps the
                    // largest is 2 + 3 * (2 + 3 * 2) = 26, inside the 5-bit code.
                    unsigned c =
                        rng.below(q.steps) + q.steps * (rng.below(q.steps) + q.steps * rng.below(q.steps));
                    b.put(c, q.code_bits);
                } else {
                    for (unsigned k = 0; k < 3; ++k)
                        b.put(rng.below(q.steps), q.code_bits);
                }
            }
    append_frame(b, p, s.crc, protected_bits, rng, out);
    out.features.insert(std::string("L2 table:") + (lay.name == 'L' ? "LSF" : std::string(1, lay.name)) +
                        " " + std::to_string(sample_rate_of(s.version, s.rate_index)));
    if (s.mode == 1)
        out.features.insert("L2 joint bound:" + std::to_string(bound) + " of " + std::to_string(sblimit));
}

// ---- Layer III -----------------------------------------------------------------

constexpr uint8_t pretab[22] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 3, 3, 3, 2, 0};
constexpr uint8_t slen_table[16][2] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {3, 0}, {1, 1}, {1, 2}, {1, 3},
                                       {2, 1}, {2, 2}, {2, 3}, {3, 1}, {3, 2}, {3, 3}, {4, 2}, {4, 3}};
constexpr uint8_t lsf_nsfb[6][3][4] = {
    {{6, 5, 5, 5}, {9, 9, 9, 9}, {6, 9, 9, 9}},       {{6, 5, 7, 3}, {9, 9, 12, 6}, {6, 9, 12, 6}},
    {{11, 10, 0, 0}, {18, 18, 0, 0}, {15, 18, 0, 0}}, {{7, 7, 7, 0}, {12, 12, 12, 0}, {6, 15, 12, 0}},
    {{6, 6, 6, 3}, {12, 9, 9, 6}, {6, 12, 9, 6}},     {{8, 8, 5, 0}, {15, 12, 9, 0}, {6, 18, 9, 0}},
};

// Everything about one channel's granule: side information, values and coded bits. draw_granule
// and encode_granule keep these in step, while the faults change single fields afterwards so that
// they no longer match the data.
struct Granule {
    unsigned part2_3_length = 0, big_values = 0, global_gain = 0, scalefac_compress = 0;
    bool switching = false, mixed = false, preflag = false, sf_scale = false, count1_b = false;
    unsigned block_type = 0;
    unsigned table_select[3] = {0, 0, 0};
    unsigned subblock_gain[3] = {0, 0, 0};
    unsigned region0_count = 0, region1_count = 0;
    // One entry per coded band, so 39 for short blocks, where each of 13 bands appears once per
    // window.
    int sf[39] = {};
    int ix[576] = {};
    unsigned count1_end = 0;  // quadruples run from 2 * big_values to here
    Bits data;                // scale factors, then Huffman codes
    unsigned part2_bits = 0;
    unsigned design_length = 0;  // part2_3_length in the design's form

    // Index into Tables::bands. The mixed flag counts only for short blocks; a start or stop block
    // that carries it is still laid out as long.
    unsigned kind() const { return block_type != 2 ? 0 : mixed ? 2 : 1; }
};

// Scale factor layout of one granule: for each scale factor in order, its
// width in bits; -1 for factors that are not sent (zero, or copied by scfsi).
struct SfLayout {
    // Width 0 is not the same as -1. A band of width 0 belongs to the layout and has factor 0
    // without using bits, while -1 leaves it out, as for the top bands.
    int slen[39];
    unsigned row = 0;  // LSF partition row
    bool lsf_preflag = false;
};

SfLayout mpeg1_layout(const Granule &g, unsigned scfsi, unsigned gr)
{
    SfLayout l;
    std::fill(std::begin(l.slen), std::end(l.slen), -1);
    unsigned s1 = slen_table[g.scalefac_compress][0], s2 = slen_table[g.scalefac_compress][1];
    if (g.block_type == 2) {
        // Six short bands in three windows make the first 18 factors. A mixed block has eight long
        // bands and three short bands in their place, 8 + 9 = 17. The last 18 factors take the
        // second width.
        unsigned n1 = g.mixed ? 17 : 18;
        for (unsigned b = 0; b < n1 + 18; ++b)
            l.slen[b] = static_cast<int>(b < n1 ? s1 : s2);
        return l;
    }
    constexpr unsigned start[5] = {0, 6, 11, 16, 21};
    for (unsigned grp = 0; grp < 4; ++grp) {
        // The highest selector bit stands for the lowest group. A scfsi of 5, binary 0101, leaves
        // out bands 6 to 10 and 16 to 20 in granule 1. Granule 0 always sends everything.
        if (gr == 1 && (scfsi & (8u >> grp)))
            continue;
        for (unsigned b = start[grp]; b < start[grp + 1]; ++b)
            l.slen[b] = static_cast<int>(grp < 2 ? s1 : s2);
    }
    return l;
}

// Splits scalefac_compress into four widths and a row of band counts. The ranges have to be tested
// in this order, since each subtracts its own start. The value 399 gives widths 4, 4, 3 and 3 from
// row 0.
SfLayout lsf_layout(const Granule &g, bool intensity_ch)
{
    SfLayout l;
    std::fill(std::begin(l.slen), std::end(l.slen), -1);
    unsigned c = g.scalefac_compress, slen[4];
    if (intensity_ch) {
        // The lowest bit is not part of the widths for intensity positions. A value of 200 becomes
        // 100, which splits into 100 / 36 = 2, 28 / 6 = 4 and 4, with row 3.
        unsigned i = c >> 1;
        if (i < 180) {
            slen[0] = i / 36, slen[1] = (i % 36) / 6, slen[2] = i % 6, slen[3] = 0, l.row = 3;
        } else if (i < 244) {
            unsigned t = i - 180;
            slen[0] = t >> 4, slen[1] = (t >> 2) & 3, slen[2] = t & 3, slen[3] = 0, l.row = 4;
        } else {
            unsigned t = i - 244;
            slen[0] = t / 3, slen[1] = t % 3, slen[2] = 0, slen[3] = 0, l.row = 5;
        }
    } else if (c < 400) {
        slen[0] = (c >> 4) / 5, slen[1] = (c >> 4) % 5, slen[2] = (c >> 2) & 3, slen[3] = c & 3, l.row = 0;
    } else if (c < 500) {
        unsigned t = c - 400;
        slen[0] = (t >> 2) / 5, slen[1] = (t >> 2) % 5, slen[2] = t & 3, slen[3] = 0, l.row = 1;
    } else {
        unsigned t = c - 500;
        slen[0] = t / 3, slen[1] = t % 3, slen[2] = 0, slen[3] = 0, l.row = 2;
        l.lsf_preflag = true;
    }
    // Lays the four partitions end to end. Each row adds up to 21 bands for long, 36 for short and
    // 33 for mixed blocks, so the top bands keep their -1.
    unsigned b = 0;
    for (unsigned p = 0; p < 4; ++p)
        for (unsigned k = 0; k < lsf_nsfb[l.row][g.kind()][p]; ++k)
            l.slen[b++] = static_cast<int>(slen[p]);
    return l;
}

// Exponents per coded band without the global gain, as the decoder forms them.
void relative_exponents(const Granule &g, const std::vector<unsigned> &width, int exp[39])
{
    // Exponents are in quarters of a power of two. A factor of 3 gives -6 at the small scale, that
    // is 2^-1.5, and -12 at the large one.
    const unsigned shift = g.sf_scale ? 2 : 1;
    auto pre = [&](unsigned b) { return g.preflag && b < 22 ? pretab[b] : 0; };
    std::fill(exp, exp + 39, 0);
    if (g.block_type != 2) {
        for (unsigned b = 0; b < 22; ++b)
            exp[b] = -static_cast<int>((g.sf[b] + pre(b)) << shift);
        return;
    }
    unsigned b = 0, l = 0;
    if (g.mixed)
        for (; l < 36; l += width[b], ++b)
            exp[b] = -static_cast<int>((g.sf[b] + pre(b)) << shift);
    while (l < 576 && b + 2 < 39) {
        // A step of subblock gain is worth 8 quarters, a factor of four, and applies to one
        // window. preflag plays no part in the short bands.
        for (unsigned w = 0; w < 3; ++w)
            exp[b + w] = -8 * static_cast<int>(g.subblock_gain[w]) - static_cast<int>(g.sf[b + w] << shift);
        l += 3 * width[b];
        b += 3;
    }
}

// Coded band of every line.
std::array<uint8_t, 576> band_of_lines(const std::vector<unsigned> &width)
{
    std::array<uint8_t, 576> band{};
    unsigned l = 0;
    for (unsigned b = 0; b < width.size() && l < 576; ++b)
        for (unsigned k = 0; k < width[b] && l < 576; ++k)
            band[l++] = static_cast<uint8_t>(b);
    return band;
}

// End lines of regions 0 and 1 of the big values.
std::pair<unsigned, unsigned> region_ends(const Granule &g, unsigned rate_idx, Version v, Reading reading)
{
    const std::vector<unsigned> &width = tables().bands[rate_idx][g.kind()];
    unsigned r0 = 0, r1 = 0, l = 0;
    for (unsigned b = 0; b < width.size(); ++b) {
        l += width[b];
        // A count of n means n + 1 bands, so the end is taken after the band with that number. The
        // counts run over coded bands, where each window of a short band is one.
        if (b == g.region0_count)
            r0 = l;
        if (b == g.region0_count + g.region1_count + 1)
            r1 = l;
    }
    // Still 0 means that the count went past the last band, so the region runs to the end of the
    // spectrum.
    if (r0 == 0)
        r0 = 576;
    if (r1 == 0)
        r1 = 576;
    // mpg123 ends region 0 of mixed blocks at line 36 (MPEG-2) or after the
    // eighth long band (MPEG 2.5).
    if (reading == Reading::peers && v != Version::mpeg1 && g.block_type == 2 && g.mixed) {
        r0 = 36;
        if (v == Version::mpeg25)
            for (unsigned b = 0, l = 0; b < 8; ++b)
                r0 = l += tables().bands[rate_idx][0][b];
    }
    return {std::min(r0, 576u), std::min(r1, 576u)};
}

unsigned table_max(unsigned t)
{
    const PairTable &T = tables().pair[t];
    // With linbits the largest value is 15 plus what the extra bits hold: 4 bits give 15 + 15 =
    // 30. The table must exist, as size 0 would wrap around to a huge limit.
    return T.linbits ? 15 + (1u << T.linbits) - 1 : T.size - 1;
}

void put_pair(Bits &b, unsigned t, int x, int y)
{
    const PairTable &T = tables().pair[t];
    unsigned ax = static_cast<unsigned>(std::abs(x)), ay = static_cast<unsigned>(std::abs(y));
    // Values from 15 up are coded as 15, and the rest follows in linbits. With 4 linbits the pair
    // -20, 0 is the code for (15, 0), then 5 as 0101, then a 1 for the minus sign. Zeros have no
    // sign bit.
    unsigned cx = T.linbits ? std::min(ax, 15u) : ax, cy = T.linbits ? std::min(ay, 15u) : ay;
    if (cx >= T.size || cy >= T.size)
        throw std::logic_error("value outside its Huffman table");
    const Code &c = T.codes[cx * T.size + cy];
    b.put(c.bits, c.len);
    if (T.linbits && cx == 15)
        b.put(ax - 15, T.linbits);
    if (ax)
        b.push(x < 0);
    if (T.linbits && cy == 15)
        b.put(ay - 15, T.linbits);
    if (ay)
        b.push(y < 0);
}

// Only says which of the four values are nonzero, then gives their signs, so magnitudes above 1
// would be lost. The values 0, -1, 0, 1 select entry 5 and add the sign bits 1 and 0.
void put_quad(Bits &b, bool table_b, const int *v)
{
    unsigned idx = 0;
    for (unsigned k = 0; k < 4; ++k)
        idx = (idx << 1) | (v[k] != 0);
    const Code &c = tables().quad[table_b][idx];
    b.put(c.bits, c.len);
    for (unsigned k = 0; k < 4; ++k)
        if (v[k])
            b.push(v[k] < 0);
}

// Valid big-value tables (4 and 14 do not exist).
unsigned random_table(Rng &rng)
{
    // Draws again until the number is valid. The two left out have no codes, and table_max would
    // not give a usable limit for them.
    for (;;) {
        unsigned t = rng.below(32);
        if (t != 4 && t != 14)
            return t;
    }
}

int random_magnitude(Rng &rng, unsigned t)
{
    const unsigned max = table_max(t);
    if (max == 0)
        return 0;
    // Large values are rare in a plain draw, so 40 percent of the draws go to the escape range
    // when the table has one. Spreading them evenly in log2 keeps small escapes as common as huge
    // ones.
    if (max > 15 && rng.chance(0.4)) {
        // Escapes: log-uniform up to the table's limit.
        double e = std::log2(16.0) + rng.uniform() * (std::log2(static_cast<double>(max)) - 4.0);
        return std::clamp(static_cast<int>(std::pow(2.0, e)), 16, static_cast<int>(max));
    }
    return rng.range(1, static_cast<int>(std::min(max, 15u)));
}

// What the Layer III helpers share while one stream is written. It holds references, so the spec,
// the generator and the stream must outlive it.
struct L3Context {
    const Spec &spec;
    Rng &rng;
    Stream &out;
    unsigned rate_idx;  // band table index 0..8
    bool lsf;
    bool intensity = false;  // the current frame uses intensity stereo
};

std::string kind_name(unsigned kind) { return kind == 0 ? "long" : kind == 1 ? "short" : "mixed"; }

// Huffman codes of the spectrum, after the scale factors already in g.data.
void encode_spectrum(L3Context &c, Granule &g, Reading reading)
{
    // The region ends depend on the reading, so the same values can select other tables and come
    // out with another length. The quadruple part must be a multiple of 4 lines, which
    // draw_granule sees to.
    auto [r0, r1] = region_ends(g, c.rate_idx, c.spec.version, reading);
    for (unsigned i = 0; i < 2 * g.big_values; i += 2) {
        unsigned t = g.table_select[i < r0 ? 0 : i < r1 ? 1 : 2];
        put_pair(g.data, t, g.ix[i], g.ix[i + 1]);
    }
    for (unsigned i = 2 * g.big_values; i < g.count1_end; i += 4)
        put_quad(g.data, g.count1_b, &g.ix[i]);
    // The length covers the scale factors as well, as they are already in g.data at this point.
    g.part2_3_length = static_cast<unsigned>(g.data.size());
}

// Scale factors, then the spectrum.
void encode_granule(L3Context &c, Granule &g, const SfLayout &lay, Reading reading)
{
    // Starts from nothing each time, so a granule can be coded again in the other reading. Each
    // factor must fit its width, because put() would drop its higher bits.
    g.data.clear();
    g.part2_bits = 0;
    for (unsigned b = 0; b < 39; ++b)
        if (lay.slen[b] > 0) {
            g.data.put(static_cast<uint32_t>(g.sf[b]), static_cast<unsigned>(lay.slen[b]));
            g.part2_bits += static_cast<unsigned>(lay.slen[b]);
        }
    encode_spectrum(c, g, reading);
}

// Bands of the right channel that intensity stereo codes: those above the
// last band with right-channel data, per window for short blocks; in mixed
// blocks the long bands only when no short band has data.
std::array<bool, 39> intensity_coded(const std::vector<unsigned> &width, const Granule &r)
{
    std::array<bool, 39> coded{};
    const unsigned nb = static_cast<unsigned>(width.size());
    std::array<bool, 39> data{};
    for (unsigned b = 0, l = 0; b < nb; l += width[b], ++b) {
        coded[b] = true;
        for (unsigned k = 0; k < width[b]; ++k)
            data[b] = data[b] || r.ix[l + k] != 0;
    }
    if (r.block_type != 2) {
        // With data in band 5, bands 0 to 5 are ordinary and those from 6 up are intensity-coded.
        // If there is no data at all, every band is.
        for (unsigned b = 0; b < nb; ++b)
            if (data[b])
                for (unsigned a = 0; a <= b; ++a)
                    coded[a] = false;
        return coded;
    }
    // bound holds, for each window, the end of its last band with data, and max the largest of
    // them. Data only in coded band 4 of a pure short block, window 1, takes bands 1 and 4 out;
    // bands 0, 2 and 3 belong to the other windows and stay coded.
    unsigned lower = 0, max = 0, bound[3] = {0, 0, 0}, b = 0, l = 0;
    if (r.mixed)
        for (; l < 36 && b < nb; l += width[b], ++b)
            if (data[b])
                lower = b + 1;
    const unsigned start = b;
    for (unsigned w = 0; b < nb; ++b, w = (w + 1) % 3)
        if (data[b])
            max = bound[w] = b + 1;
    if (max != 0)
        lower = start;
    for (b = 0; b < lower; ++b)
        coded[b] = false;
    for (unsigned w = 0, bb = start; bb < max; ++bb, w = (w + 1) % 3)
        if (bb < bound[w])
            coded[bb] = false;
    return coded;
}

// Draws the spectrum of one granule: regions, tables and values, then the
// scale factors and the gain that keep it at the wanted level. right_end
// limits the nonzero lines (the right channel under intensity stereo);
// window_cut zeroes the top short bands of single windows.
void draw_granule(L3Context &c, Granule &g, const SfLayout &lay, unsigned max_bits, unsigned right_end,
                  bool intensity_right, const Granule *copy_from, unsigned scfsi)
{
    Rng &rng = c.rng;
    const auto &width = tables().bands[c.rate_idx][g.kind()];
    const auto band = band_of_lines(width);

    // Regions and tables.
    if (!g.switching) {
        g.region0_count = rng.below(16);
        g.region1_count = rng.below(8);
        for (unsigned r = 0; r < 3; ++r)
            g.table_select[r] = random_table(rng);
    } else {
        // These are the fixed boundaries of switched blocks, which the side information does not
        // send. Nine coded bands are three short bands in three windows, 36 lines. Mixed blocks
        // and long types take eight bands.
        g.region0_count = (g.block_type == 2 && !g.mixed) ? 8 : 7;
        // 36 more bands run past the last one, so region 1 reaches the end and region 2 is empty.
        // That makes its table number, 0, irrelevant.
        g.region1_count = 36;
        g.table_select[0] = random_table(rng);
        g.table_select[1] = random_table(rng);
        g.table_select[2] = 0;
        // With equal tables it no longer matters where region 0 ends, the point on which the two
        // readings differ for these blocks.
        if (c.lsf && g.block_type == 2 && g.mixed && c.spec.same_mixed_tables)
            g.table_select[1] = g.table_select[0];
    }
    g.count1_b = rng.chance(0.5);

    unsigned limit = std::min(576u, right_end);
    unsigned lines = limit;
    // Draws the whole granule, codes it, and tries again with half the lines if it is too long.
    // The seventh try has no spectrum and is accepted whatever its length, so the loop always
    // ends; the caller must still check the length against its limit.
    for (unsigned attempt = 0;; ++attempt) {
        std::fill(std::begin(g.ix), std::end(g.ix), 0);
        // Pairs need an even count and quadruples a multiple of 4, and the two together never
        // exceed lines.
        unsigned bv = 2 * rng.below(lines / 2 + 1);
        unsigned c1 = 4 * rng.below((lines - bv) / 4 + 1);
        if (attempt >= 6)
            bv = c1 = 0;
        g.big_values = bv / 2;
        g.count1_end = bv + c1;
        // Values that fit the tables of both readings of the region
        // boundary, so that either form of the stream carries them.
        auto [r0, r1] = region_ends(g, c.rate_idx, c.spec.version, Reading::design);
        auto [q0, q1] = region_ends(g, c.rate_idx, c.spec.version, Reading::peers);
        const double p_zero = rng.uniform() * 0.5;
        for (unsigned i = 0; i < bv; ++i) {
            unsigned t = g.table_select[i < r0 ? 0 : i < r1 ? 1 : 2];
            unsigned u = g.table_select[i < q0 ? 0 : i < q1 ? 1 : 2];
            // Where the readings pick different tables, the one with the smaller limit decides, so
            // the value can be coded in both.
            if (table_max(u) < table_max(t))
                t = u;
            if (!rng.chance(p_zero)) {
                int m = random_magnitude(rng, t);
                g.ix[i] = rng.chance(0.5) ? -m : m;
            }
        }
        for (unsigned i = bv; i < g.count1_end; ++i)
            if (rng.chance(0.5))
                g.ix[i] = rng.chance(0.5) ? -1 : 1;

        // Scale factors: leveled against the band peaks or random.
        const unsigned shift_choice = rng.below(2);
        g.sf_scale = shift_choice;
        const double unit = g.sf_scale ? 1.0 : 0.5;  // log2 steps per scale factor unit
        double peak[39];
        double lowest = 1e9;
        for (unsigned b = 0; b < 39; ++b)
            peak[b] = -1e9;
        for (unsigned i = 0; i < g.count1_end; ++i)
            if (g.ix[i]) {
                // Decoders raise a value to the power 4/3, so its level in log2 is 4/3 of its own
                // log2: a value of 8 gives 4.
                double p = 4.0 / 3.0 * std::log2(std::abs(g.ix[i]));
                peak[band[i]] = std::max(peak[band[i]], p);
            }
        for (unsigned b = 0; b < 39; ++b)
            if (peak[b] > -1e8)
                lowest = std::min(lowest, peak[b]);
        // Six granules in ten use factors that even out the bands. Louder bands get larger
        // factors, which lower them.
        const bool level = rng.chance(0.6);
        std::array<bool, 39> coded{};
        if (intensity_right)
            coded = intensity_coded(width, g);
        for (unsigned b = 0; b < 39; ++b) {
            if (lay.slen[b] < 0) {
                g.sf[b] = 0;
                continue;
            }
            // Right-channel factors of intensity-coded bands are positions:
            // MPEG-1 0 to 6 and the illegal 7; LSF 0 to 6 below the
            // partition's maximum, which is illegal. Elsewhere in the right
            // channel LSF factors stay below 16 (the peers' form of the
            // stream writes them in 4 bits).
            int max = (1 << lay.slen[b]) - 1, illegal = -1;
            if (intensity_right && coded[b]) {
                illegal = c.lsf ? max : max >= 7 ? 7 : -1;
                max = c.lsf ? std::min(max - 1, 6) : std::min(max, 6);
            } else if (intensity_right && c.lsf) {
                max = std::min(max, 15);
            }
            int v = max > 0 ? rng.range(0, max) : 0;
            // A band 4 octaves of amplitude above the quietest wants factor 8 at the small scale,
            // where a unit is half a step. The width of the field then limits it.
            if (level && peak[b] > -1e8)
                v = std::min(max, static_cast<int>((peak[b] - lowest) / unit));
            const bool make_illegal = rng.chance(0.25);
            if (intensity_right && coded[b] && c.spec.intensity_position >= 0)
                v = std::min(max, c.spec.intensity_position);
            // A field of width 0 can only say 0, which is also its maximum and so illegal as an
            // LSF position. That leaves max at -1, and the illegal value is taken because there is
            // no other.
            const bool may_be_illegal = !c.lsf || c.spec.lsf_illegal_positions || max < 0;
            if (illegal >= 0 && ((make_illegal && may_be_illegal) || max < 0))
                v = illegal;
            // A top band that is intensity-coded takes this band's position
            // even when this band is not: keep it legal for the peers.
            const unsigned step = g.block_type == 2 ? 3 : 1, nb = static_cast<unsigned>(width.size());
            if (intensity_right && c.lsf && !c.spec.lsf_illegal_positions && !coded[b] &&
                b + 2 * step >= nb && b + step < nb && coded[b + step])
                v = std::min(v, (1 << lay.slen[b]) - 2);
            // The last guard against a negative factor, which could not be written as an unsigned
            // field.
            g.sf[b] = std::max(v, 0);
        }
        // Copied groups (scfsi) keep granule 0's factors.
        if (copy_from && scfsi)
            for (unsigned b = 0; b < 21; ++b)
                if (lay.slen[b] < 0)
                    g.sf[b] = copy_from->sf[b];

        // Gain: the loudest line at the wanted peak.
        int rel[39];
        // The gain can be set only now, since the factors, subblock gains and preflag all shift
        // the level of the loudest line.
        relative_exponents(g, width, rel);
        double top = -1e9;
        unsigned nonzero = 0;
        for (unsigned i = 0; i < g.count1_end; ++i)
            if (g.ix[i]) {
                ++nonzero;
                top = std::max(top, 4.0 / 3.0 * std::log2(std::abs(g.ix[i])) + rel[band[i]] / 4.0);
            }
        // More nonzero lines add up to more power, so the target for a single peak falls as their
        // number grows.
        const double target = c.spec.level * 2.2 / std::sqrt(std::max(1u, nonzero) / 2.0 + 1.0);
        if (nonzero) {
            // Clamped before the conversion: a far-off value does not fit an int.
            const double gain = std::clamp(210 + std::floor(4.0 * (std::log2(target) - top)), 0.0, 255.0);
            g.global_gain = static_cast<unsigned>(gain);
        } else {
            // Nothing sounds in an empty granule, so any gain is legal there.
            g.global_gain = rng.below(256);
        }

        encode_granule(c, g, lay, Reading::design);
        if (g.part2_3_length <= max_bits || attempt >= 6)
            break;
        lines = lines / 2;
    }
}

// Features a granule shows.
void note_granule(L3Context &c, const Granule &g, unsigned gr, unsigned scfsi)
{
    // Records what the finished granule uses, as "group:value" strings. It runs before any
    // re-coding for the peers' reading and before faults are put in, so it describes the design's
    // form.
    auto &f = c.out.features;
    f.insert("L3 block type:" + std::to_string(g.block_type) + (g.mixed ? " mixed" : "") +
             (c.lsf ? " LSF" : " MPEG-1"));
    if (g.switching && g.subblock_gain[0] + g.subblock_gain[1] + g.subblock_gain[2] && g.block_type == 2)
        f.insert("L3 subblock_gain:nonzero");
    if (g.preflag)
        f.insert(std::string("L3 preflag:") + (c.lsf ? "LSF" : "MPEG-1"));
    if (g.sf_scale)
        f.insert("L3 scalefac_scale:1");
    if (!c.lsf)
        f.insert("L3 scalefac_compress:" + std::to_string(g.scalefac_compress));
    if (gr == 1 && scfsi)
        f.insert("L3 scfsi:" + std::to_string(scfsi));
    auto [r0, r1] = region_ends(g, c.rate_idx, c.spec.version, Reading::design);
    for (unsigned i = 0; i < 2 * g.big_values; i += 2) {
        unsigned t = g.table_select[i < r0 ? 0 : i < r1 ? 1 : 2];
        f.insert("L3 table:" + std::to_string(t));
        // A 15 already counts as an escape in a table with linbits, since its extra bits are sent
        // even when they are 0.
        if (std::abs(g.ix[i]) >= 15 || std::abs(g.ix[i + 1]) >= 15)
            if (tables().pair[t].linbits)
                f.insert("L3 escape:table " + std::to_string(t));
    }
    if (g.count1_end > 2 * g.big_values)
        f.insert(std::string("L3 count1 table:") + (g.count1_b ? "B" : "A"));
    if (!g.switching && g.big_values) {
        f.insert("L3 region0_count:" + std::to_string(g.region0_count));
        f.insert("L3 region1_count:" + std::to_string(g.region1_count));
    }
}

// Block types of each granule of a channel: long, start, short, stop, long.
class BlockSequence {
public:
    // Returns the present type and then moves on. A short block must come between a start and a
    // stop block, so those steps are fixed; only leaving long blocks, repeating short ones and
    // starting again after a stop are left to chance.
    unsigned next(Rng &rng, double p_switch)
    {
        unsigned t = state_;
        switch (state_) {
        case 0:
            state_ = rng.chance(p_switch) ? 1 : 0;
            break;
        case 1:
            state_ = 2;
            break;
        case 2:
            state_ = rng.chance(0.5) ? 2 : 3;
            break;
        default:
            state_ = rng.chance(p_switch * 0.5) ? 1 : 0;
            break;
        }
        return t;
    }

private:
    unsigned state_ = 0;
};

// With TREVO_SYNTH_TRACE set, every Layer III frame's side information,
// scale factors and (set to 2) quantised values go to standard error.
void trace_frame(unsigned k, const FramePlan &p, unsigned mdb, const unsigned scfsi[2],
                 const Granule (&g)[2][2], unsigned ngr, unsigned nch)
{
    // Reads the variable without checking for null, so it may be called only when
    // TREVO_SYNTH_TRACE is set.
    const bool values = std::string(std::getenv("TREVO_SYNTH_TRACE")) == "2";
    std::fprintf(stderr, "frame %u: %u bytes, main_data_begin %u, mode extension %u, scfsi %u %u\n", k,
                 p.bytes, mdb, p.mode_ext, scfsi[0], scfsi[1]);
    for (unsigned gr = 0; gr < ngr; ++gr)
        for (unsigned ch = 0; ch < nch; ++ch) {
            const Granule &x = g[gr][ch];
            std::fprintf(
                stderr,
                "  granule %u channel %u: part2_3_length %u big_values %u count1 end %u gain %u "
                "scalefac_compress %u block type %u%s tables %u %u %u regions %u %u subblock gains %u %u "
                "%u preflag %d scalefac_scale %d count1 table %c\n    scale factors",
                gr, ch, x.part2_3_length, x.big_values, x.count1_end, x.global_gain, x.scalefac_compress,
                x.block_type, x.mixed ? " mixed" : "", x.table_select[0], x.table_select[1],
                x.table_select[2], x.region0_count, x.region1_count, x.subblock_gain[0], x.subblock_gain[1],
                x.subblock_gain[2], x.preflag, x.sf_scale, x.count1_b ? 'B' : 'A');
            for (int v : x.sf)
                std::fprintf(stderr, " %d", v);
            std::fprintf(stderr, "\n");
            if (values) {
                std::fprintf(stderr, "    values");
                for (unsigned i = 0; i < x.count1_end; ++i)
                    std::fprintf(stderr, " %d", x.ix[i]);
                std::fprintf(stderr, "\n");
            }
        }
}

struct L3State {
    BlockSequence seq[2];
    // Main data: every byte of every frame's main-data space, in order.
    std::vector<uint8_t> space;
    std::vector<int> owner;  // frame whose main data a byte holds, -1 for filler
    size_t data_end = 0;     // end of the last frame's main data in `space`
    size_t design_end = 0;   // the same in the design's form of the stream
};

// Settles type, mixed flag and subblock gains. The order matters: the spec's forced values replace
// the drawn ones, and the two limits after them can still switch mixed blocks off.
void set_block(L3Context &c, Granule &g, unsigned type)
{
    if (c.spec.block_type >= 0)
        type = static_cast<unsigned>(c.spec.block_type);
    g.block_type = type;
    g.switching = type != 0;
    g.mixed = g.switching && c.rng.chance(c.spec.p_mixed);
    if (c.spec.mixed >= 0)
        g.mixed = g.switching && c.spec.mixed;
    if (c.rate_idx == 8 && !c.spec.mixed_8000)
        g.mixed = false;
    if (c.lsf && c.intensity && !c.spec.lsf_mixed_intensity)
        g.mixed = false;
    // Gains are drawn for start and stop blocks too, because the side information sends them for
    // every switched block.
    for (unsigned w = 0; w < 3; ++w)
        g.subblock_gain[w] = g.switching && c.rng.chance(0.5) ? c.rng.below(8) : 0;
}

// Each granule takes 59 bits in MPEG-1 and 63 in LSF, and both branches below take 22 bits. MPEG-1
// stereo is 9 + 3 + 8 + 4 * 59 = 256 bits, 32 bytes. The caller relies on these sizes when it lays
// out the space.
void write_side_info(Bits &b, bool lsf, unsigned nch, unsigned mdb, const unsigned scfsi[2],
                     Granule (&g)[2][2])
{
    b.put(mdb, lsf ? 8 : 9);
    b.put(0, lsf ? (nch == 1 ? 1 : 2) : (nch == 1 ? 5 : 3));
    if (!lsf)
        for (unsigned ch = 0; ch < nch; ++ch)
            b.put(scfsi[ch], 4);
    for (unsigned gr = 0; gr < (lsf ? 1u : 2u); ++gr)
        for (unsigned ch = 0; ch < nch; ++ch) {
            const Granule &x = g[gr][ch];
            b.put(x.part2_3_length, 12);
            b.put(x.big_values, 9);
            b.put(x.global_gain, 8);
            b.put(x.scalefac_compress, lsf ? 9 : 4);
            b.push(x.switching);
            if (x.switching) {
                b.put(x.block_type, 2);
                b.push(x.mixed);
                b.put(x.table_select[0], 5);
                b.put(x.table_select[1], 5);
                for (unsigned w = 0; w < 3; ++w)
                    b.put(x.subblock_gain[w], 3);
            } else {
                for (unsigned r = 0; r < 3; ++r)
                    b.put(x.table_select[r], 5);
                b.put(x.region0_count, 4);
                b.put(x.region1_count, 3);
            }
            // LSF does not send preflag; it follows from scalefac_compress, which is why
            // lsf_layout reports it.
            if (!lsf)
                b.push(x.preflag);
            b.push(x.sf_scale);
            b.push(x.count1_b);
        }
}

// First line above which the right channel of an intensity granule is zero.
unsigned intensity_end(L3Context &c, const Granule &g)
{
    // Called with the left channel's granule, because the right one has not been drawn yet; in
    // joint stereo both have the same block layout.
    const auto &width = tables().bands[c.rate_idx][g.kind()];
    unsigned bands = static_cast<unsigned>(width.size());
    // At least one band is left to intensity stereo, unless the spec asks for a number of its own.
    unsigned keep = c.rng.below(bands);  // coded bands that keep right-channel data
    if (c.spec.intensity_bands >= 0)
        keep = std::min(bands, static_cast<unsigned>(c.spec.intensity_bands));
    // With illegal LSF positions the band below the top band (whose
    // position the top band takes) stays intensity-coded: its illegal
    // position is then written as 7 in the peers' form of the stream.
    if (c.lsf && c.spec.lsf_illegal_positions)
        keep = std::min(keep, bands - (g.block_type == 2 ? 6 : 2));
    unsigned l = 0;
    for (unsigned b = 0; b < keep; ++b)
        l += width[b];
    return l;
}

// Whether an intensity granule reaches an illegal position in a band that
// is intensity-coded (long blocks: above the last band with right-channel
// data).
bool reaches_illegal_position(L3Context &c, const Granule &right, const SfLayout &lay)
{
    // The illegal position is 7 in MPEG-1 and the largest value of the field in LSF, so an LSF
    // field of width 0 counts as illegal.
    const auto coded = intensity_coded(tables().bands[c.rate_idx][right.kind()], right);
    for (unsigned b = 0; b < 39; ++b)
        if (coded[b] && lay.slen[b] >= 0 &&
            (c.lsf ? right.sf[b] == (1 << lay.slen[b]) - 1 : right.sf[b] == 7))
            return true;
    return false;
}

// Works in two passes. The first draws all frames and places their main data in one continuous
// space; the second cuts that space up and puts headers and side information between the pieces.
// One pass would not do, since a later frame can still put data into the space of an earlier one.
void write_layer3_frames(const Spec &s, const std::vector<FramePlan> &plan, Rng &rng, Stream &out)
{
    const bool lsf = s.version != Version::mpeg1;
    const unsigned nch = s.mode == 3 ? 1 : 2, ngr = lsf ? 1 : 2;
    const unsigned side = lsf ? (nch == 1 ? 9 : 17) : (nch == 1 ? 17 : 32);
    // The farthest that main_data_begin can point back, 8 bits in LSF and 9 in MPEG-1.
    const unsigned max_back = lsf ? 255 : 511;
    const unsigned rate = sample_rate_of(s.version, s.rate_index);
    constexpr unsigned rate_idx_of[9][2] = {{48000, 0}, {44100, 1}, {32000, 2}, {24000, 3}, {22050, 4},
                                            {16000, 5}, {12000, 6}, {11025, 7}, {8000, 8}};
    unsigned rate_idx = 0;
    for (const auto &r : rate_idx_of)
        if (r[0] == rate)
            rate_idx = r[1];
    L3Context c{s, rng, out, rate_idx, lsf};
    L3State st;

    // Main-data space of each frame.
    std::vector<size_t> space_start;
    for (const FramePlan &p : plan) {
        space_start.push_back(st.space.size());
        // A 417-byte MPEG-1 stereo frame without CRC leaves 417 - 4 - 32 = 381 bytes. Frames must
        // be larger than their fixed parts, because the subtraction is unsigned.
        unsigned n = p.bytes - 4 - (s.crc ? 2 : 0) - side;
        st.space.resize(st.space.size() + n, 0);
        st.owner.resize(st.space.size(), -1);
    }
    // Everything starts as filler, so bytes that no main data overwrites are already fit to send.
    for (auto &b : st.space)
        b = filler(rng);

    std::vector<Bits> sides;
    for (unsigned k = 0; k < plan.size(); ++k) {
        const FramePlan &p = plan[k];
        const bool fault = s.fault != Fault::none && k == s.fault_frame;
        const size_t start = space_start[k];
        const size_t room_end = start + (p.bytes - 4 - (s.crc ? 2 : 0) - side);
        // Positions count main-data bytes only, without headers or side information. With the
        // frame's space starting at 800, MPEG-1 data can begin no earlier than 800 - 511 = 289,
        // and never before the end of the previous data.
        const size_t reach = start >= max_back ? start - max_back : size_t{0};
        const size_t earliest = std::max(st.data_end, reach);
        // The room is judged on the design's form of the stream, so that the
        // peers' form carries the same values; an LSF granule leaves room
        // for the wider scale factors of that form.
        const size_t design_earliest = std::max(st.design_end, reach);
        size_t budget = room_end - design_earliest;
        // A lean frame gets at most a quarter of its own space, which leaves free bytes behind for
        // later frames to reach back into.
        if (rng.chance(s.p_lean))
            budget = std::min(budget, (room_end - start) / 4);
        // Each granule and channel gets an equal share, so 381 bytes over four give 762 bits each.
        // The caps keep the length within its 12-bit field.
        const unsigned per =
            static_cast<unsigned>(std::min<size_t>(lsf ? 3900 : 4095, budget * 8 / (ngr * nch)));

        Granule g[2][2];
        unsigned scfsi[2] = {0, 0};
        const bool intensity = s.mode == 1 && (p.mode_ext & 1);
        // Has to be set before set_block, which looks at it to decide on mixed blocks.
        c.intensity = intensity;
        // Block types: one sequence for both channels in joint stereo.
        for (unsigned gr = 0; gr < ngr; ++gr)
            for (unsigned ch = 0; ch < nch; ++ch) {
                unsigned t =
                    (s.mode == 1 && ch == 1) ? g[gr][0].block_type : st.seq[ch].next(rng, s.p_switch);
                set_block(c, g[gr][ch], t);
                if (s.mode == 1 && ch == 1) {
                    g[gr][1].mixed = g[gr][0].mixed;
                    if (fault && gr == 0 && s.fault == Fault::js_block_type)
                        set_block(c, g[gr][1], g[gr][0].block_type == 2 ? 0 : 2);
                    // The two channels can differ in the mixed flag only if both use window
                    // switching, so granules without it are first made short.
                    if (fault && gr == 0 && s.fault == Fault::js_mixed_flag) {
                        if (!g[gr][0].switching)
                            set_block(c, g[gr][0], 2), set_block(c, g[gr][1], 2);
                        g[gr][0].mixed = false;
                        g[gr][1].mixed = true;
                    }
                }
            }
        // Factors can be copied only between granules that both have long layouts.
        if (!lsf)
            for (unsigned ch = 0; ch < nch; ++ch)
                if (g[0][ch].block_type != 2 && g[1][ch].block_type != 2 && rng.chance(s.p_scfsi))
                    scfsi[ch] = rng.below(16);

        for (unsigned gr = 0; gr < ngr; ++gr)
            for (unsigned ch = 0; ch < nch; ++ch) {
                Granule &x = g[gr][ch];
                const bool is_right = intensity && ch == 1;
                SfLayout lay;
                if (lsf) {
                    if (is_right && !s.lsf_illegal_positions) {
                        // Intensity positions of nonzero length in every
                        // partition that has bands.
                        unsigned i = 36 * rng.range(1, 4) + 6 * rng.range(1, 5) + rng.range(1, 5);
                        // i runs from 43 to 179, below the 180 where lsf_layout changes to the
                        // next row. The smallest, 43, gives widths 1, 1 and 1.
                        x.scalefac_compress = 2 * i + rng.below(2);
                    } else if (is_right) {
                        // The three layouts of intensity positions alike.
                        const unsigned row = rng.below(3);
                        const unsigned i = row == 0   ? rng.below(180)
                                           : row == 1 ? 180 + rng.below(64)
                                                      : 244 + rng.below(12);
                        x.scalefac_compress = 2 * i + rng.below(2);
                    } else {
                        x.scalefac_compress = rng.below(512);
                    }
                    lay = lsf_layout(x, is_right);
                    x.preflag = lay.lsf_preflag;
                    out.features.insert("L3 LSF scalefac_compress:row " + std::to_string(lay.row) + " " +
                                        kind_name(x.kind()));
                } else {
                    x.scalefac_compress = rng.below(16);
                    lay = mpeg1_layout(x, scfsi[ch], gr);
                    x.preflag = x.block_type != 2 && rng.chance(0.3);
                }
                // The right channel is limited before it is drawn, because the zeros above this
                // line are what marks bands as intensity-coded.
                unsigned right_end = is_right ? intensity_end(c, g[gr][0]) : 576;
                draw_granule(c, x, lay, per, right_end, is_right, gr == 1 ? &g[0][ch] : nullptr,
                             gr == 1 ? scfsi[ch] : 0);
                // Even an empty spectrum can be too long when the factors are wide. Changing the
                // layout means drawing again, since the old factors may not fit the new widths.
                if (x.part2_3_length > per) {
                    // Scale factors alone too long for the room: the
                    // cheapest layout instead.
                    x.scalefac_compress = !lsf ? 0 : (is_right && !s.lsf_illegal_positions) ? 2 * 43 : 0;
                    lay = lsf ? lsf_layout(x, is_right) : mpeg1_layout(x, scfsi[ch], gr);
                    if (lsf)
                        x.preflag = lay.lsf_preflag;
                    draw_granule(c, x, lay, per, right_end, is_right, gr == 1 ? &g[0][ch] : nullptr,
                                 gr == 1 ? scfsi[ch] : 0);
                }
                if (is_right) {
                    out.features.insert(std::string("L3 intensity:") + (lsf ? "LSF " : "MPEG-1 ") +
                                        kind_name(x.kind()) + (p.mode_ext & 2 ? " with mid/side" : ""));
                    if (reaches_illegal_position(c, x, lay))
                        out.features.insert(std::string("L3 intensity:illegal position ") +
                                            (lsf ? "LSF" : "MPEG-1"));
                }
                note_granule(c, x, gr, scfsi[ch]);
                // Kept before any coding for the peers, so that later frames are placed by the
                // same sizes in both readings.
                x.design_length = x.part2_3_length;
                if (s.reading == Reading::peers) {
                    // The same spectra in the peers' reading. LSF intensity:
                    // every partition 4 bits wide, illegal positions as 7.
                    if (lsf && is_right) {
                        const auto coded = intensity_coded(tables().bands[rate_idx][x.kind()], x);
                        // Compared with the old widths, so this must come before the layout is
                        // replaced below.
                        for (unsigned b = 0; b < 39; ++b)
                            if (coded[b] && lay.slen[b] >= 0 && x.sf[b] == (1 << lay.slen[b]) - 1)
                                x.sf[b] = 7;
                        // 36 * 4 + 6 * 4 + 4 = 172 splits back into widths 4, 4 and 4. The lowest
                        // bit is not part of the widths and is kept.
                        x.scalefac_compress = 2 * (36 * 4 + 6 * 4 + 4) + (x.scalefac_compress & 1);
                        lay = lsf_layout(x, true);
                    }
                    encode_granule(c, x, lay, Reading::peers);
                }
            }
        if (s.mode == 1 && p.mode_ext == 2)
            out.features.insert(std::string("L3 mid/side:") + (lsf ? "LSF" : "MPEG-1"));

        // Faults in the side information or the data.
        if (fault) {
            // The faults touch only the first granule of the first channel, after it has been
            // coded. Most change the side information alone, so it no longer agrees with the data.
            Granule &x = g[0][0];
            switch (s.fault) {
            case Fault::reserved_block_type:
                x.switching = true;
                x.block_type = 0;
                break;
            case Fault::scfsi_short:
                if (!lsf) {
                    set_block(c, g[0][0], 2);
                    scfsi[0] = 5;
                }
                break;
            case Fault::big_values:
                // 289 pairs are 578 lines, two more than the spectrum has.
                x.big_values = 289;
                break;
            case Fault::table_select:
                x.table_select[0] = 4;
                break;
            case Fault::part2_too_long:
                x.scalefac_compress = lsf ? 399 : 15;  // at least 74 bits of scale factors
                x.part2_3_length = 10;
                break;
            case Fault::huffman_overrun:
                // Codes for pairs the data no longer holds.
                x.big_values = std::max(x.big_values, 100u);
                x.table_select[0] = x.table_select[1] = x.table_select[2] = 15;
                // Leaves 8 bits after the scale factors for at least 100 pairs, so the codes run
                // out early.
                x.part2_3_length = x.part2_bits + 8;
                break;
            default:
                break;
            }
        }

        // Main data: after the previous frame's, within reach of
        // main_data_begin and inside this frame's space.
        Bits md;
        for (unsigned gr = 0; gr < ngr; ++gr)
            for (unsigned ch = 0; ch < nch; ++ch) {
                const Granule &x = g[gr][ch];
                // Stops at the stated length, so a fault that shortens it also shortens the data
                // sent.
                for (size_t i = 0; i < std::min<size_t>(x.data.size(), x.part2_3_length); ++i)
                    md.push(x.data.bit(i));
            }
        // Main data is placed in whole bytes, and the spare bits at the end are 0.
        const size_t md_bytes = (md.size() + 7) / 8;
        size_t design_bits = 0;
        for (unsigned gr = 0; gr < ngr; ++gr)
            for (unsigned ch = 0; ch < nch; ++ch)
                design_bits += g[gr][ch].design_length;
        size_t begin = earliest, design_begin = design_earliest;
        if (begin + md_bytes > room_end)
            throw std::logic_error("main data does not fit");
        // Some ancillary data after the previous frame's main data now and then.
        const bool gap = rng.chance(0.2);
        // Drawn whether or not there is a gap, so the draws after it do not depend on the result.
        // The test below uses the design's sizes, which gives both readings the same gap, and
        // keeps the data from beginning after this frame's own space.
        const unsigned gap_bytes = rng.below(4);
        if (gap && design_begin + (design_bits + 7) / 8 + gap_bytes <= room_end &&
            design_begin + gap_bytes <= start)
            begin += gap_bytes, design_begin += gap_bytes;
        if (begin + md_bytes > room_end)
            throw std::logic_error("main data does not fit");
        st.design_end = design_begin + (design_bits + 7) / 8;
        if (fault && s.fault == Fault::main_data_begin && k == 0)
            begin = 0;
        // The distance back from this frame's space to its data: start 800 and begin 700 give 100.
        unsigned mdb = static_cast<unsigned>(start - std::min(begin, start));
        if (fault && s.fault == Fault::main_data_begin)
            mdb = static_cast<unsigned>(std::min<size_t>(max_back, start + 40));
        for (size_t i = 0; i < md_bytes; ++i) {
            st.space[begin + i] = i < md.bytes().size() ? md.bytes()[i] : 0;
            st.owner[begin + i] = static_cast<int>(k);
        }
        st.data_end = begin + md_bytes;
        unsigned back = 0;
        // Counts the earlier frames whose space ends after the data begins, that is, the frames
        // the data reaches back over.
        for (unsigned j = 0; j < k; ++j)
            if (space_start[j] + (plan[j].bytes - 4 - (s.crc ? 2 : 0) - side) > begin)
                ++back;
        if (back >= 2)
            out.features.insert("L3 reservoir:data begins 2+ frames back");
        else if (back == 1)
            out.features.insert("L3 reservoir:data begins 1 frame back");
        if (st.data_end < room_end && k + 1 == plan.size())
            out.features.insert("L3 reservoir:ancillary data");

        if (std::getenv("TREVO_SYNTH_TRACE"))
            trace_frame(k, p, mdb, scfsi, g, ngr, nch);
        Header h = header_of(s, p, rng);
        Bits b;
        write_header(b, h);
        write_side_info(b, lsf, nch, mdb, scfsi, g);
        sides.push_back(b);
    }

    for (unsigned k = 0; k < plan.size(); ++k) {
        std::vector<uint8_t> frame = sides[k].bytes();
        // What remains after the header, CRC word and side information, which is just the space
        // set aside for this frame above.
        const size_t n = plan[k].bytes - frame.size();
        frame.insert(frame.end(), st.space.begin() + static_cast<long>(space_start[k]),
                     st.space.begin() + static_cast<long>(space_start[k] + n));
        if (s.crc)
            fill_crc(frame, sides[k], side * 8, s.fault == Fault::crc && k == s.fault_frame);
        out.bytes.append(frame.begin(), frame.end());
    }
}

}  // namespace

namespace {

// All draws come from one generator, so the same spec and seed give the same stream. At least one
// frame is needed, since the first entry of the plan is looked at.
Stream synthesize_once(const Spec &s, uint64_t seed)
{
    Rng rng(seed);
    Stream out;
    const std::vector<FramePlan> plan = plan_frames(s, rng);
    out.frames = s.frames;
    out.channels = s.mode == 3 ? 1 : 2;
    out.sample_rate = sample_rate_of(s.version, s.rate_index);
    out.samples_per_frame = s.layer == 1 ? 384 : (s.layer == 3 && s.version != Version::mpeg1) ? 576 : 1152;

    const std::string vname = version_name(s.version);
    const char *modes[4] = {"stereo", "joint stereo", "dual channel", "single channel"};
    out.features.insert("L" + std::to_string(s.layer) + " version:" + vname + " " +
                        std::to_string(out.sample_rate));
    out.features.insert("L" + std::to_string(s.layer) + " mode:" + modes[s.mode]);
    for (const FramePlan &p : plan) {
        out.features.insert("L" + std::to_string(s.layer) + " bit rate:" + vname + " " +
                            (p.bitrate_index ? std::to_string(p.kbps) : "free " + std::to_string(p.kbps)));
        if (p.padding)
            out.features.insert("frame:padding");
    }
    if (s.crc)
        out.features.insert("frame:CRC");
    if (plan[0].bitrate_index == 0)
        out.features.insert("frame:free format");

    for (unsigned k = 0; k < plan.size(); ++k) {
        const bool fault = s.fault != Fault::none && k == s.fault_frame;
        if (s.layer == 1)
            write_layer1(s, plan[k], rng, out, fault && s.fault == Fault::l1_allocation);
        else if (s.layer == 2)
            write_layer2(s, plan[k], rng, out, fault && s.fault == Fault::l2_bitrate_mode);
    }
    if (s.layer == 3)
        write_layer3_frames(s, plan, rng, out);
    return out;
}

// Whether the first frame's body holds a byte pair that looks like a frame
// header of the same version, layer and sample rate.
bool false_header_in_first_frame(const std::string &bytes, size_t frame_length)
{
    const auto *b = reinterpret_cast<const unsigned char *>(bytes.data());
    // Begins at 1 to skip the real header. The masks ignore the protection bit and the bit rate,
    // which may differ in a lookalike, and compare only version, layer and sample rate.
    for (size_t i = 1; i + 3 < std::min(bytes.size(), frame_length + 1); ++i)
        if (b[i] == 0xFF && (b[i + 1] & 0xFE) == (b[1] & 0xFE) && (b[i + 2] & 0x0C) == (b[2] & 0x0C))
            return true;
    return false;
}

}  // namespace

Stream synthesize(const Spec &s)
{
    // Decoders find the rate of a free-format stream from the distance to
    // the next header, which a lookalike in the first frame would spoil.
    uint64_t seed = s.seed;
    for (;;) {
        Stream out = synthesize_once(s, seed);
        const bool free = !s.bitrates.empty() && s.bitrates[0] == 0;
        // Only streams that begin in free format are checked. The average frame length plus 2 is
        // used as the reach, to cover padding and the start of the next frame.
        if (!free || !false_header_in_first_frame(out.bytes, out.bytes.size() / std::max(1u, s.frames) + 2))
            return out;
        // Tries a seed far from its neighbours. Only the local copy changes, so the spec and the
        // header bits taken from it stay the same.
        seed += 0x10000;
    }
}

// Gives the spec's seed even if the stream came from a later try, and that is enough to make the
// same stream again together with the rest of the spec.
std::string describe(const Spec &s)
{
    std::ostringstream o;
    const char *modes[4] = {"stereo", "joint", "dual", "mono"};
    o << "seed " << s.seed << ": Layer " << s.layer << " " << version_name(s.version) << " "
      << sample_rate_of(s.version, s.rate_index) << " Hz " << modes[s.mode] << ", bit-rate index";
    for (unsigned b : s.bitrates)
        o << " " << b;
    if (s.free_kbps)
        o << " (free " << s.free_kbps << " kbit/s)";
    if (s.mode == 1) {
        o << ", mode ext";
        for (unsigned e : s.mode_exts)
            o << " " << e;
    }
    o << ", " << s.frames << " frames" << (s.crc ? ", CRC" : "");
    return o.str();
}

}  // namespace mpeg_synth
