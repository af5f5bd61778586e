// Text on its way to the terminal: tag text converted to the locale's
// character set, control characters from files replaced by a visible
// placeholder, one field cut at a sane length, and display columns counted
// for word wrapping. Text written to files does not pass through here.
#pragma once

#include <cstddef>
#include <string>

#include "id3/id3.h"

// Most characters of one field shown on the terminal; longer text is cut
// there and ends in an ellipsis.
constexpr size_t TERM_TEXT_MAX = 4096;

// Takes the character set of the current locale (nl_langinfo(CODESET));
// call after setlocale. Until then, and for the C locale, the terminal gets
// ASCII.
void term_setup();

// Tag text in the terminal's character set. Control characters become the
// placeholder (U+FFFD in a UTF-8 locale, "?" elsewhere), line feeds too
// unless `keep_lines`; text beyond `limit` characters is dropped and an
// ellipsis shown in its place.
std::string term_ucs4(const id3_ucs4_t *text, bool keep_lines = false, size_t limit = TERM_TEXT_MAX);
std::string term_latin1(const id3_latin1_t *text, size_t limit = TERM_TEXT_MAX);

// Text already in the locale's character set (file names, formatted
// messages): invalid sequences and control characters become the
// placeholder; tab stays, and line feeds when `keep_lines`.
std::string term_clean(const char *text, size_t length, bool keep_lines = false);
inline std::string term_clean(const std::string &text, bool keep_lines = false)
{
    return term_clean(text.data(), text.size(), keep_lines);
}

// Length in bytes of the character at `text` (at least 1 while length > 0)
// and the columns it takes on the terminal, for text in the locale's
// character set.
size_t term_char(const char *text, size_t length, unsigned *columns);
size_t term_columns(const char *text, size_t length);

// The ellipsis that marks text left out, in the terminal's character set.
std::string term_ellipsis();
