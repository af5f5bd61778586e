// The metadata that ICY servers interleave with the audio: after every
// `metaint` bytes of audio, a length byte (in units of 16 bytes) and that
// many bytes of text such as "StreamTitle='...';". The reader takes the
// body as it arrives in pieces of any size, passes the audio on and hands
// each metadata block over whole; the text helpers pick the title out of
// a block and make it fit for the terminal.
#pragma once

#include <cstddef>
#include <string>

// The largest block a length byte can announce.
constexpr size_t ICY_BLOCK_MAX = 255 * 16;

struct icy_reader {
    unsigned long metaint;     // audio bytes between blocks
    unsigned long audio_left;  // audio bytes before the next length byte
    size_t block_length;       // of the block being read (0: none)
    size_t block_fill;
    unsigned long blocks;            // blocks read whole
    unsigned long long audio_total;  // audio bytes passed on
    char block[ICY_BLOCK_MAX];
};

void icy_init(icy_reader *reader, unsigned long metaint);

// Called with each complete block (empty ones are not passed on).
using icy_block_func = void (*)(void *context, const char *block, size_t length);

// Takes `length` bytes of the body; writes the audio among them to `out`
// (room for `length` bytes) and returns how many that is.
size_t icy_take(icy_reader *reader, const unsigned char *in, size_t length, unsigned char *out,
                icy_block_func on_block, void *context);

// The value of StreamTitle in a block: 1 with the raw bytes in *title, 0
// when the block has none, -1 when the block is not metadata at all
// (not a list of NAME='VALUE'; items).
int icy_title(const char *block, size_t length, std::string *title);

// Text from a server (a title, a header field) for the terminal: UTF-8 where
// it is valid UTF-8, else Latin-1; control characters and bidirectional
// controls replaced as in tag text, cut at `limit` characters.
std::string icy_terminal_text(const std::string &raw, size_t limit = 1024);
