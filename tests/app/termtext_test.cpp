// Terminal text: tag text in the locale's character set (UTF-8, ISO-8859-15
// through iconv, ASCII for the C locale), placeholders for control
// characters, the cut with an ellipsis, and word wrap by display columns.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "locales.h"
#include "src/message.h"
#include "src/player.h"
#include "src/tags/display.h"
#include "src/termtext.h"
#include "stderr_capture.h"

using namespace trevo_test;

namespace {

std::vector<id3_ucs4_t> ucs4(const std::u32string &text)
{
    std::vector<id3_ucs4_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

std::string show(const std::u32string &text, bool keep_lines = false, size_t limit = TERM_TEXT_MAX)
{
    return term_ucs4(ucs4(text).data(), keep_lines, limit);
}

const std::u32string wide = U"Caf\u00e9 \u0416\u0443\u043a \u4e2d\u6587 \U0001F600 \u20ac";
// Window title, screen clear, carriage return, DEL, C1 CSI, a right-to-left
// override and a first-strong isolate; the tab stays.
const std::u32string hostile = U"A\x1B]0;x\x07"
                               U"B\rC\x7F\x9B\u202E\u2068"
                               U"D\tE";

struct Expected {
    std::string wide, hostile, cut, lines;
};

void check_locale(const Expected &want)
{
    EXPECT_EQ(show(wide), want.wide);
    EXPECT_EQ(show(hostile), want.hostile);
    EXPECT_EQ(show(U"abcdef", false, 3), want.cut);
    EXPECT_EQ(show(U"abc", false, 3), "abc");
    // Lines kept where asked: a carriage return, alone or before a line
    // feed, ends a line.
    EXPECT_EQ(show(U"one\r\ntwo\rthree\n", true), "one\ntwo\nthree\n");
    EXPECT_EQ(show(U"one\ntwo"), want.lines);
}

}  // namespace

TEST(TermText, Utf8Locale)
{
    UTF8_LOCALE_OR_SKIP(utf8);
    const std::string fffd = "\xEF\xBF\xBD";
    check_locale(
        {"Caf\xC3\xA9 \xD0\x96\xD1\x83\xD0\xBA \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80 \xE2\x82\xAC",
         "A" + fffd + "]0;x" + fffd + "B" + fffd + "C" + fffd + fffd + fffd + fffd + "D\tE",
         "abc\xE2\x80\xA6", "one" + fffd + "two"});
    // Not Unicode: surrogates and values past U+10FFFF.
    EXPECT_EQ(show(U"a\xD800z"), "a" + fffd + "z");
    std::vector<id3_ucs4_t> big = {'a', 0x110000, 'z', 0};
    EXPECT_EQ(term_ucs4(big.data()), "a" + fffd + "z");

    // Locale text (a file name): invalid bytes and control characters.
    EXPECT_EQ(term_clean(std::string("a\x1B[2Jb\xFF\xC3\xA9\xC2\x9B")),
              "a" + fffd + "[2Jb" + fffd + "\xC3\xA9" + fffd);
    EXPECT_EQ(term_columns("\xE4\xB8\xAD\xE6\x96\x87"
                           "a\xCC\x81",
                           9),
              5u);  // two wide, a, a combining accent
}

TEST(TermText, CLocale)
{
    LocaleScope c("C");
    check_locale({"Caf? ??? ?? ? ?", "A?]0;x?B?C????D\tE", "abc...", "one?two"});
    EXPECT_EQ(term_clean(std::string("a\x1B[2Jb\xFF\xC3\xA9")), "a?[2Jb???");
    EXPECT_EQ(term_latin1(reinterpret_cast<const id3_latin1_t *>("No\xEBl\x85")), "No?l?");
}

TEST(TermText, Latin9Locale)
{
    SKIP_WITHOUT_LATIN9_LOCALE();
    LocaleScope latin9(latin9_locale());
    ASSERT_TRUE(latin9.ok());
    // The euro sign is byte A4; what the set lacks is transliterated or "?".
    check_locale({"Caf\xE9 ??? ?? ? \xA4", "A?]0;x?B?C????D\tE", "abc...", "one?two"});
    // Locale text: the C1 byte 9B is a control character here.
    EXPECT_EQ(term_clean(std::string("a\x1B"
                                     "b\x9B\xE9\xA4")),
              "a?b?\xE9\xA4");
}

TEST(TermText, WrapCountsColumns)
{
    UTF8_LOCALE_OR_SKIP(utf8);
    // 25 two-column characters take 50 columns: with the 20 after the
    // space they pass 60, so the line breaks at the space, not by bytes.
    std::string first, second;
    for (int i = 0; i < 25; ++i)
        first += "\xE4\xB8\xAD";
    for (int i = 0; i < 10; ++i)
        second += "\xE6\x96\x87";
    StderrCapture capture;
    print_labelled("L", nullptr, (first + " " + second + " end").c_str());
    EXPECT_EQ(capture.text(), "              L: " + first + "\n                 " + second + " end\n");
}

TEST(TermText, MessagesCarryNoControlCharacters)
{
    LocaleScope c("C");
    StderrCapture capture;
    report_error("id3", "%s: %s", "name\x1B]0;x\x07", "text");
    show_line(">> %s\n", "file\rname\n");
    EXPECT_EQ(capture.text(), "id3: name?]0;x?: text\n>> file?name?\n");
}
