// The ICY de-interleaver against a stream built here with known audio and
// blocks, fed in pieces of every size; the title picked out of blocks of
// every shape; server text made fit for the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/net/icy.h"
#include "src/termtext.h"

namespace {

// Builds an ICY stream with known audio and metadata and checks that the reader separates them
// again, whatever the size of the pieces. Each interval of audio is followed by a length byte
// counting units of 16 bytes, then by that much text padded with NULs. The audio comes back in a
// buffer and the blocks through a callback into a shared collector. The other tests give single
// blocks to the title parser and raw server text to the terminal filter.
std::string block(const std::string &text)
{
    std::string data = text;
    data.resize((data.size() + 15) / 16 * 16, '\0');
    return std::string(1, static_cast<char>(data.size() / 16)) + data;
}

struct Collected {
    std::vector<std::string> blocks;
};

void collect(void *context, const char *data, size_t length)
{
    static_cast<Collected *>(context)->blocks.emplace_back(data, length);
}

TEST(IcyReader, AudioAndBlocksInPiecesOfEverySize)
{
    const unsigned long metaint = 100;
    std::string audio, stream;
    std::vector<std::string> blocks;
    for (int i = 0; i < 12; ++i) {
        std::string piece;
        for (unsigned long k = 0; k < metaint; ++k)
            piece += static_cast<char>((i * 131 + k * 7) & 0xFF);
        audio += piece;
        stream += piece;
        if (i % 3 == 0) {
            // A zero length byte carries no text, so nothing is added to the expected blocks: the
            // callback must stay silent here.
            stream += std::string(1, '\0');  // empty block
        } else {
            std::string text = "StreamTitle='Title " + std::to_string(i) + "';";
            if (i == 5)
                text = std::string(255 * 16, 'j');  // the largest block
            // The callback gets the block without its length byte but with its padding:
            // "StreamTitle='Title 1';" is 22 characters, so 32 bytes after a length byte of 2.
            blocks.push_back(block(text).substr(1));
            stream += block(text);
        }
    }
    stream += "tail";
    audio += "tail";

    // Sizes 1 to 8, then 24, 72, 216, 648 and 1944, so that cuts fall inside audio, on length
    // bytes and inside blocks.
    for (size_t piece = 1; piece <= stream.size(); piece = piece < 8 ? piece + 1 : piece * 3) {
        icy_reader reader;
        // A new reader for each size, as its position in the stream carries over between calls.
        icy_init(&reader, metaint);
        Collected got;
        std::string out;
        std::vector<unsigned char> buffer(piece);
        for (size_t at = 0; at < stream.size(); at += piece) {
            const size_t n = std::min(piece, stream.size() - at);
            const size_t a = icy_take(&reader, reinterpret_cast<const unsigned char *>(stream.data() + at), n,
                                      buffer.data(), collect, &got);
            ASSERT_LE(a, n);
            out.append(reinterpret_cast<const char *>(buffer.data()), a);
        }
        EXPECT_EQ(out, audio) << "pieces of " << piece;
        EXPECT_EQ(got.blocks, blocks) << "pieces of " << piece;
        EXPECT_EQ(reader.audio_total, audio.size());
    }
}

TEST(IcyReader, Titles)
{
    // 1 is a title found, even an empty one; 0 a block without one; -1 unreadable text.
    const struct {
        std::string block;
        int result;
        const char *title;
    } cases[] = {
        {"StreamTitle='Artist - Song';", 1, "Artist - Song"},
        {"StreamTitle='Artist - Song';StreamUrl='http://x/';", 1, "Artist - Song"},
        {"StreamUrl='u';StreamTitle='Second';", 1, "Second"},
        {"StreamTitle='Don't Stop';StreamUrl='';", 1, "Don't Stop"},
        {"StreamTitle='It';s odd';", 1, "It';s odd"},
        {"StreamTitle='';", 1, ""},
        {"StreamTitle='No end", 1, "No end"},
        {std::string("StreamTitle='Padded';\0\0\0\0\0\0", 27), 1, "Padded"},
        {"StreamUrl='only';", 0, ""},
        {std::string(16, '\0'), 0, ""},
        {"\x01\x02junk", -1, ""},
        {"StreamTitle=no quote", -1, ""},
    };
    for (const auto &c : cases) {
        std::string title;
        EXPECT_EQ(icy_title(c.block.data(), c.block.size(), &title), c.result) << c.block;
        if (c.result == 1) {
            EXPECT_EQ(title, c.title) << c.block;
        }
    }
}

TEST(IcyReader, TerminalText)
{
    term_setup();  // the C locale: ASCII, "?" for the rest
    EXPECT_EQ(icy_terminal_text("plain"), "plain");
    EXPECT_EQ(icy_terminal_text("a\x1b[2Jb"), "a?[2Jb");
    EXPECT_EQ(icy_terminal_text("Caf\xC3\xA9"), "Caf?");
    EXPECT_EQ(icy_terminal_text("Caf\xE9"), "Caf?");
    // The explicit length keeps the NUL and what follows it in the input.
    EXPECT_EQ(icy_terminal_text(std::string("cut\0here", 8)), "cut");
    // The literal is split because the "e" of "evil" would otherwise be read as another hex digit
    // of the escape.
    EXPECT_EQ(icy_terminal_text("\xE2\x80\xAE"
                                "evil"),
              "?evil");
}

}  // namespace
