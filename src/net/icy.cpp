// ICY metadata: the de-interleaving of the blocks from the audio, the title
// in a block, and server text made fit for the terminal.
#include "src/net/icy.h"

#include <cstring>
#include <vector>

#include "src/termtext.h"

void icy_init(icy_reader *reader, unsigned long metaint)
{
    reader->metaint = metaint;
    reader->audio_left = metaint;
    reader->block_length = 0;
    reader->block_fill = 0;
    reader->blocks = 0;
    reader->audio_total = 0;
}

size_t icy_take(icy_reader *reader, const unsigned char *in, size_t length, unsigned char *out,
                icy_block_func on_block, void *context)
{
    size_t audio = 0;
    while (length > 0) {
        if (reader->block_length > 0) {
            size_t n = reader->block_length - reader->block_fill;
            if (n > length)
                n = length;
            std::memcpy(reader->block + reader->block_fill, in, n);
            reader->block_fill += n;
            in += n;
            length -= n;
            if (reader->block_fill == reader->block_length) {
                reader->blocks += 1;
                if (on_block)
                    on_block(context, reader->block, reader->block_length);
                reader->block_length = 0;
                reader->block_fill = 0;
                reader->audio_left = reader->metaint;
            }
        } else if (reader->audio_left == 0) {
            // The length byte; a zero one stands for an empty block.
            reader->block_length = size_t(*in) * 16;
            reader->block_fill = 0;
            ++in;
            --length;
            if (reader->block_length == 0)
                reader->audio_left = reader->metaint;
        } else {
            size_t n = reader->audio_left < length ? size_t(reader->audio_left) : length;
            std::memcpy(out + audio, in, n);
            audio += n;
            in += n;
            length -= n;
            reader->audio_left -= n;
            reader->audio_total += n;
        }
    }
    return audio;
}

namespace {

bool is_name_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-'; }

// Whether an item name and "='" start at `at` (or the block ends there).
bool item_starts(const char *block, size_t length, size_t at)
{
    if (at == length)
        return true;
    size_t i = at;
    while (i < length && is_name_char(block[i]))
        ++i;
    return i > at && i + 1 < length && block[i] == '=' && block[i + 1] == '\'';
}

}  // namespace

int icy_title(const char *block, size_t length, std::string *title)
{
    // Blocks are padded with zero bytes to a multiple of 16.
    while (length > 0 && (block[length - 1] == '\0' || block[length - 1] == ' ' ||
                          block[length - 1] == '\n' || block[length - 1] == '\r'))
        --length;
    if (length == 0)
        return 0;

    int found = 0;
    size_t at = 0;
    while (at < length) {
        if (!item_starts(block, length, at))
            return found ? found : -1;
        size_t name_end = at;
        while (is_name_char(block[name_end]))
            ++name_end;
        const size_t value = name_end + 2;
        // The value ends at the first "';" that another item or the end of
        // the block follows (a title may hold "';" itself, rarely), else at
        // the end of the block.
        size_t end = length, next = length;
        for (size_t i = value; i + 1 < length; ++i) {
            if (block[i] == '\'' && block[i + 1] == ';' && item_starts(block, length, i + 2)) {
                end = i;
                next = i + 2;
                break;
            }
        }
        if (end == length && length > value && block[length - 1] == '\'')
            end = length - 1;
        if (end == length && length > value + 1 && block[length - 2] == '\'' && block[length - 1] == ';')
            end = length - 2;
        if (name_end - at == 11 && std::strncmp(block + at, "StreamTitle", 11) == 0 && !found) {
            title->assign(block + value, end > value ? end - value : 0);
            found = 1;
        }
        at = next;
    }
    return found;
}

namespace {

// The code points of text that is valid UTF-8 (no overlong forms, no
// surrogates, nothing past U+10FFFF); false for anything else.
bool utf8_decode(const std::string &raw, std::vector<id3_ucs4_t> *out)
{
    const auto *s = reinterpret_cast<const unsigned char *>(raw.data());
    const size_t n = raw.size();
    for (size_t i = 0; i < n;) {
        const unsigned char lead = s[i];
        unsigned extra;
        id3_ucs4_t c, least;
        if (lead < 0x80) {
            extra = 0;
            c = lead;
            least = 0;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            c = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            c = lead & 0x0F;
            least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            c = lead & 0x07;
            least = 0x10000;
        } else {
            return false;
        }
        if (n - i - 1 < extra)
            return false;
        for (unsigned k = 1; k <= extra; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out->push_back(c);
        i += extra + 1;
    }
    return true;
}

}  // namespace

std::string icy_terminal_text(const std::string &raw, size_t limit)
{
    // A zero byte ends the text, as in a tag.
    const std::string text = raw.substr(0, raw.find('\0'));
    std::vector<id3_ucs4_t> wide;
    if (!utf8_decode(text, &wide)) {
        wide.clear();
        for (unsigned char c : text)
            wide.push_back(c);
    }
    wide.push_back(0);
    return term_ucs4(wide.data(), false, limit);
}
