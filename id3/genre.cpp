// Genre names for numeric genre references.
#include <array>
#include <cstddef>
#include <string_view>

#include "id3/internal.h"

namespace {

// clang-format off
constexpr std::string_view genre_names[] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop",
    "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game",
    "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk", "Space", "Meditative",
    "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial",
    "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40",
    "Christian Rap", "Pop/Funk", "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave",
    "Showtunes", "Trailer", "Lo-Fi", "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical",
    "Rock & Roll", "Hard Rock", "Folk", "Folk/Rock", "National Folk", "Swing", "Fast-Fusion", "Bebob",
    "Latin", "Revival", "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock",
    "Psychedelic Rock", "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic",
    "Humour", "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad",
    "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A Cappella", "Euro-House",
    "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie", "BritPop",
    "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal", "Black Metal", "Crossover",
    "Contemporary Christian", "Christian Rock", "Merengue", "Salsa", "Thrash Metal", "Anime", "JPop",
    "Synthpop",
};
// clang-format on

constexpr size_t genre_count = sizeof(genre_names) / sizeof(genre_names[0]);
// A name's position is its genre number. A forgotten comma would join two names into one and shift
// those after it; the changed count catches that.
static_assert(genre_count == 148);

// Must exceed the longest name by at least one for the terminator. "Contemporary Christian" has 22
// characters, leaving two zeros.
constexpr size_t longest_name = 24;

// The names as UCS-4 strings, built at compile time from the text above.
struct ucs4_names {
    id3_ucs4_t text[genre_count][longest_name];
};

constexpr ucs4_names make_names()
{
    // Zero-filled first, so the part of each row behind its name already ends the string.
    ucs4_names names{};
    for (size_t i = 0; i < genre_count; ++i)
        for (size_t k = 0; k < genre_names[i].size(); ++k)
            names.text[i][k] = id3_ucs4_t(static_cast<unsigned char>(genre_names[i][k]));
    return names;
}

constexpr ucs4_names names = make_names();

constexpr id3_ucs4_t remix[] = {'R', 'e', 'm', 'i', 'x', 0};
constexpr id3_ucs4_t cover[] = {'C', 'o', 'v', 'e', 'r', 0};

// An empty string also passes, so both callers turn it away beforehand.
bool all_digits(const id3_ucs4_t *text)
{
    for (; *text; ++text)
        if (*text < '0' || *text > '9')
            return false;
    return true;
}

// Lower-case ASCII letter, or 0 for any character that does not count.
id3_ucs4_t letter(id3_ucs4_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 'a';
    if (c >= 'a' && c <= 'z')
        return c;
    return 0;
}

// Ignores case and skips whatever is not an ASCII letter: "hip hop" matches "Hip-Hop", and "Top"
// matches "Top 40" since digits are skipped too. Both strings must run out together.
bool same_letters(const id3_ucs4_t *a, const id3_ucs4_t *b)
{
    for (;;) {
        while (*a && !letter(*a))
            ++a;
        while (*b && !letter(*b))
            ++b;
        if (!*a || !*b)
            return !*a && !*b;
        if (letter(*a) != letter(*b))
            return false;
        ++a;
        ++b;
    }
}

}  // namespace

const id3_ucs4_t *id3_genre_index(unsigned index)
{
    return index < genre_count ? names.text[index] : nullptr;
}

// The result is either static or the text passed in, so it must not be freed and may live only as
// long as the argument.
const id3_ucs4_t *id3_genre_name(const id3_ucs4_t *text)
{
    if (!text || !*text)
        return id3_ucs4_empty;
    if (text[0] == 'R' && text[1] == 'X' && text[2] == 0)
        return remix;
    if (text[0] == 'C' && text[1] == 'R' && text[2] == 0)
        return cover;
    if (all_digits(text)) {
        // Compare by length first so a long run of digits cannot wrap.
        const id3_ucs4_t *p = text;
        uint32_t digits = id3_ucs4_length(p);
        // Leaves the last digit, so "000" becomes "0" and names "Blues"; "017" becomes "17",
        // "Rock". "148" is past the list and comes back as text.
        while (digits > 1 && *p == '0') {
            ++p;
            --digits;
        }
        if (digits <= 3) {
            uint32_t n = id3_ucs4_getnumber(p);
            if (n < genre_count)
                return names.text[n];
        }
    }
    return text;
}

// A number up to 255 is returned even if the list has no name for it: "200" gives 200, though
// id3_genre_index(200) is null.
int id3_genre_number(const id3_ucs4_t *text)
{
    if (!text || !*text)
        return -1;
    if (all_digits(text)) {
        uint32_t n = 0;
        for (; *text; ++text) {
            n = n * 10 + (*text - '0');
            // Tested after each digit, so n never passes 255 * 10 + 9 = 2559 and a long run of
            // digits cannot overflow.
            if (n >= 256)
                return -1;
        }
        return int(n);
    }
    // Names are tried in number order, so the lowest matching number is returned.
    for (size_t i = 0; i < genre_count; ++i)
        if (same_letters(text, names.text[i]))
            return int(i);
    return -1;
}
