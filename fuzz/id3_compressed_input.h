// Builds an ID3v2.3 or 2.4 tag around one compressed "TIT2" frame made from
// a byte string, followed by a plain "TALB", and checks what the parser
// makes of it under small limits and under the default ones: a frame that
// states more than a frame may inflate to is dropped and the rest kept; a
// true size within the limits is read (under the small limits its strings
// may be too many for it, or leave too little for the "TALB" after it:
// frames are charged in order, and what does not fit is dropped); a lie
// within them makes the frame unreadable, so it is dropped and the rest
// kept. Shared by the compressed-frame fuzz target, the hostile input test
// of the tag library and the replay of the inputs kept in fuzz/regressions.
//
// Input: a mode byte (bit 0: ID3v2.4; bit 1: deflate the rest here, else
// take it as the compressed data; bit 2: state the true size plus a small
// signed offset, else the 32-bit number that follows), four bytes of
// number, then the rest.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "id3/id3.h"
#include "id3/internal.h"

namespace trevo_fuzz {

inline std::string compressed_tag(bool v24, uint32_t stated, const std::string &packed)
{
    auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
    auto syncsafe = [](uint32_t v) {
        return std::string{char((v >> 21) & 0x7F), char((v >> 14) & 0x7F), char((v >> 7) & 0x7F),
                           char(v & 0x7F)};
    };
    auto frame = [&](const std::string &id, const std::string &payload, uint16_t flags) {
        uint32_t size = uint32_t(payload.size());
        return id + (v24 ? syncsafe(size) : be32(size)) + char(flags >> 8) + char(flags) + payload;
    };
    std::string body = v24 ? frame("TIT2", syncsafe(stated) + packed, ID3_FF_COMPRESSED | ID3_FF_DATA_LENGTH)
                           : frame("TIT2", be32(stated) + packed, 0x0080);
    body += frame("TALB", std::string("\0kept", 5), 0);
    return std::string("ID3") + char(v24 ? 4 : 3) + std::string(2, '\0') + syncsafe(uint32_t(body.size())) +
           body;
}

// False when the parser broke one of the rules above.
inline bool run_id3_compressed(const uint8_t *data, size_t size)
{
    if (size < 5 || size > (1u << 16))
        return true;
    const bool v24 = data[0] & 1, deflated = data[0] & 2, near_truth = data[0] & 4;
    const uint32_t number =
        uint32_t(data[1]) << 24 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 8 | data[4];
    const std::string rest(reinterpret_cast<const char *>(data + 5), size - 5);

    // With deflate done here the payload is a Latin-1 text frame's: an
    // encoding byte and the text.
    std::string payload, packed = rest;
    if (deflated) {
        payload = std::string(1, '\0') + rest;
        uLongf n = compressBound(uLong(payload.size()));
        packed.assign(n, '\0');
        if (compress2(reinterpret_cast<Bytef *>(packed.data()), &n,
                      reinterpret_cast<const Bytef *>(payload.data()), uLong(payload.size()), 6) != Z_OK)
            return true;
        packed.resize(n);
    }
    uint32_t stated = near_truth ? uint32_t(int64_t(payload.size()) + int8_t(number & 0xFF)) : number;
    if (v24)
        stated &= 0x0FFFFFFF;  // a syncsafe number holds 28 bits
    const std::string tag = compressed_tag(v24, stated, packed);

    const id3_limits small = {4096, 6144, 1u << 16};
    for (const id3_limits *limits : {&small, &id3_default_limits}) {
        id3_tag *parsed = id3_tag_parse_limited(reinterpret_cast<const id3_byte_t *>(tag.data()),
                                                uint32_t(tag.size()), limits);
        const id3_frame *title = parsed ? id3_tag_findframe(parsed, "TIT2", 0) : nullptr;
        const id3_frame *album = parsed ? id3_tag_findframe(parsed, "TALB", 0) : nullptr;
        bool ok = true;
        if (stated > limits->frame_inflate_max) {
            ok = parsed && !title && album && parsed->dropped_frames == 1 &&
                 std::strcmp(parsed->dropped_id, "TIT2") == 0;
        } else if (deflated && stated == payload.size()) {
            // Both kept; under the small limits either or both may be
            // dropped for the budget, counted, the first one named.
            if (parsed) {
                const unsigned left_out = (title ? 0 : 1) + (album ? 0 : 1);
                const char *first = title ? "TALB" : "TIT2";
                ok = parsed->dropped_frames == left_out && parsed->damaged_frames == 0 &&
                     (left_out == 0 || (limits == &small && std::strcmp(parsed->dropped_id, first) == 0));
            } else {
                ok = false;
            }
        } else if (deflated) {
            // The lie makes the frame unreadable: it alone is dropped.
            ok = parsed && !title && album && parsed->damaged_frames == 1 &&
                 std::strcmp(parsed->damaged_id, "TIT2") == 0;
        }
        // Whatever was kept is readable.
        if (title) {
            const id3_field *list = id3_frame_field(title, 1);
            for (unsigned i = 0; list && i < id3_field_getnstrings(list); ++i)
                ok = ok && id3_field_getstrings(list, i) != nullptr;
        }
        id3_tag_delete(parsed);
        if (!ok)
            return false;
    }
    return true;
}

}  // namespace trevo_fuzz
