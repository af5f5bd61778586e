// Text on its way to the terminal: conversion to the locale's character
// set (UTF-8 directly, others through iconv with transliteration, ASCII for
// the C locale), placeholders for control characters from files, a cut at
// a sane length, and display columns.
#include "src/termtext.h"

#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace {

enum term_charset { CHARSET_ASCII, CHARSET_UTF8, CHARSET_ICONV };

term_charset charset = CHARSET_ASCII;
iconv_t converter = iconv_t(-1);  // UTF-8 to the locale's set, in CHARSET_ICONV

constexpr char utf8_placeholder[] = "\xEF\xBF\xBD";  // U+FFFD
constexpr char utf8_ellipsis[] = "\xE2\x80\xA6";     // U+2026

const char *placeholder() { return charset == CHARSET_UTF8 ? utf8_placeholder : "?"; }

// What a file must not send to the terminal: C0 controls but tab (and the
// line feed where lines are kept), DEL, C1 controls, and the bidirectional
// embeddings, overrides and isolates, which reorder what follows them.
bool is_control(uint32_t c, bool keep_lines)
{
    if (c < 0x20)
        return c != '\t' && !(keep_lines && c == '\n');
    return (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool is_unicode(uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

void append_utf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// UTF-8 to the locale's character set; what cannot be converted even by
// transliteration becomes "?".
std::string from_utf8(const std::string &in)
{
    std::string out(in.size() * 2 + 16, '\0');
    char *src = const_cast<char *>(in.data());
    size_t src_left = in.size();
    size_t done = 0;
    iconv(converter, nullptr, nullptr, nullptr, nullptr);
    for (;;) {
        char *dst = out.data() + done;
        size_t dst_left = out.size() - done;
        // Once the input is used up, a last call returns to the initial
        // shift state.
        const bool flushing = src_left == 0;
        size_t result = flushing ? iconv(converter, nullptr, nullptr, &dst, &dst_left)
                                 : iconv(converter, &src, &src_left, &dst, &dst_left);
        done = size_t(dst - out.data());
        if (result != size_t(-1)) {
            if (flushing)
                break;
            continue;
        }
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
            continue;
        }
        if (flushing)
            break;
        if (errno == EILSEQ) {
            size_t n = 1;
            while (n < src_left && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80)
                ++n;
            src += n;
            src_left -= n;
            if (done == out.size())
                out.resize(out.size() * 2);
            out[done++] = '?';
            continue;
        }
        src_left = 0;  // an incomplete sequence at the end
    }
    out.resize(done);
    return out;
}

// Code points in the terminal's character set, with placeholders and the
// ellipsis already decided.
std::string encode(const std::u32string &text, bool cut)
{
    switch (charset) {
    case CHARSET_UTF8: {
        std::string out;
        for (char32_t c : text)
            append_utf8(out, c);
        if (cut)
            out += utf8_ellipsis;
        return out;
    }
    case CHARSET_ICONV: {
        std::string utf8;
        for (char32_t c : text)
            append_utf8(utf8, c);
        if (cut)
            utf8 += utf8_ellipsis;
        return from_utf8(utf8);
    }
    default: {
        std::string out;
        for (char32_t c : text)
            out += c < 0x80 ? char(c) : '?';
        if (cut)
            out += "...";
        return out;
    }
    }
}

template <typename Char>
std::string convert(const Char *text, bool keep_lines, size_t limit)
{
    std::u32string points;
    bool cut = false;
    if (text) {
        size_t shown = 0;
        for (size_t i = 0; text[i]; ++i) {
            uint32_t c = text[i];
            // Where lines are kept, a carriage return (alone or before a
            // line feed) ends a line too, so it cannot overwrite one.
            if (keep_lines && c == '\r') {
                if (text[i + 1] == '\n')
                    continue;
                c = '\n';
            }
            if (shown == limit) {
                cut = true;
                break;
            }
            ++shown;
            if (is_control(c, keep_lines) || !is_unicode(c))
                points += charset == CHARSET_UTF8 ? U'\uFFFD' : U'?';
            else
                points += char32_t(c);
        }
    }
    return encode(points, cut);
}

}  // namespace

void term_setup()
{
    if (converter != iconv_t(-1)) {
        iconv_close(converter);
        converter = iconv_t(-1);
    }
    charset = CHARSET_ASCII;
    const char *codeset = nl_langinfo(CODESET);
    if (!codeset || !*codeset)
        return;
    if (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0) {
        charset = CHARSET_UTF8;
        return;
    }
    if (strcasecmp(codeset, "ANSI_X3.4-1968") == 0 || strcasecmp(codeset, "ASCII") == 0 ||
        strcasecmp(codeset, "US-ASCII") == 0)
        return;
    std::string target = std::string(codeset) + "//TRANSLIT";
    converter = iconv_open(target.c_str(), "UTF-8");
    if (converter != iconv_t(-1))
        charset = CHARSET_ICONV;
}

std::string term_ucs4(const id3_ucs4_t *text, bool keep_lines, size_t limit)
{
    return convert(text, keep_lines, limit);
}

std::string term_latin1(const id3_latin1_t *text, size_t limit) { return convert(text, false, limit); }

std::string term_ellipsis() { return encode(std::u32string(), true); }

size_t term_char(const char *text, size_t length, unsigned *columns)
{
    *columns = 1;
    if (length == 0)
        return 0;
    if (charset == CHARSET_ASCII)
        return 1;
    std::mbstate_t state{};
    wchar_t wc;
    size_t n = std::mbrtowc(&wc, text, length, &state);
    if (n == 0)
        return 1;
    if (n == size_t(-1) || n == size_t(-2))
        return 1;
    int width = wcwidth(wc);
    *columns = width < 0 ? 1 : unsigned(width);
    return n;
}

std::string term_clean(const char *text, size_t length, bool keep_lines)
{
    std::string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (charset == CHARSET_ASCII || byte < 0x80) {
            bool bad = byte >= 0x80 || is_control(byte, keep_lines);
            if (bad)
                out += placeholder();
            else
                out += char(byte);
            ++i;
            continue;
        }
        std::mbstate_t state{};
        wchar_t wc;
        size_t n = std::mbrtowc(&wc, text + i, length - i, &state);
        if (n == size_t(-1) || n == size_t(-2) || n == 0) {
            out += placeholder();
            ++i;
            continue;
        }
        if (is_control(uint32_t(wc), keep_lines))
            out += placeholder();
        else
            out.append(text + i, n);
        i += n;
    }
    return out;
}

size_t term_columns(const char *text, size_t length)
{
    size_t columns = 0;
    while (length > 0) {
        unsigned width;
        size_t n = term_char(text, length, &width);
        columns += width;
        text += n;
        length -= n;
    }
    return columns;
}
