// Fuzzes what a server sends: the head read line by line (status line,
// fields, the bounds), the kind of body and the sniffing of its bytes, and
// the ICY de-interleaver fed the body in pieces of sizes the input picks,
// every block it hands over searched for a title and made terminal text.
//
// Input: the head, lines ended by "\n", up to the first empty line; then
// one byte choosing the piece size; then the body. Without a usable
// icy-metaint in the head, the interval is taken from the body's first two
// bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "src/net/head.h"
#include "src/net/icy.h"

namespace {

void on_block(void *, const char *block, size_t length)
{
    std::string title;
    if (icy_title(block, length, &title) == 1)
        (void)icy_terminal_text(title);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20))
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    http_head head;
    size_t at = 0;
    while (at < size) {
        size_t end = at;
        while (end < size && text[end] != '\n')
            ++end;
        const size_t line_end = end < size ? end + 1 : end;
        const http_head_result r = http_head_line(&head, text + at, line_end - at);
        at = line_end;
        if (r != HEAD_MORE)
            break;
    }
    (void)http_body_kind_of(head.content_type, head.location);
    (void)icy_terminal_text(head.icy_name);
    (void)icy_terminal_text(head.reason);
    if (at >= size)
        return 0;

    const size_t piece = 1 + data[at++] % 64 * 97;
    const uint8_t *body = data + at;
    size_t left = size - at;
    (void)http_sniff_mpeg(body, left);
    (void)http_list_has_segments(std::string(reinterpret_cast<const char *>(body), left));

    unsigned long metaint = http_metaint(head.metaint);
    if (metaint == 0 && left >= 2) {
        metaint = 1 + (unsigned(body[0]) << 8 | body[1]) % 20000;
        body += 2;
        left -= 2;
    }
    if (metaint == 0)
        return 0;
    static icy_reader reader;
    icy_init(&reader, metaint);
    std::vector<unsigned char> out(piece);
    size_t audio = 0;
    while (left > 0) {
        const size_t n = left < piece ? left : piece;
        const size_t got = icy_take(&reader, body, n, out.data(), on_block, nullptr);
        if (got > n)
            __builtin_trap();
        audio += got;
        body += n;
        left -= n;
    }
    if (audio != reader.audio_total)
        __builtin_trap();
    return 0;
}
