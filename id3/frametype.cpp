// The frame-type table: field kinds, default flags and caption of every
// ID3v2.4 frame, plus the generic types for identifiers not listed.
#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "id3/internal.h"

namespace {

// Describes how the body of each ID3v2.4 frame is laid out and finds that description by
// identifier. Each kinds array lists the fields in the order parse_fields reads them, and a row of
// frame_types joins one array with default flags and a caption. id3_frametype_lookup does a binary
// search over the rows, whose order and number are checked at compile time. The generic types at
// the end have no identifier and are chosen by type_for when the search finds nothing.
// id3_frame_new then sizes and initialises a frame from the type, so changing an array changes
// both parsing and the field indexes callers use.
constexpr uint32_t text_kinds[] = {ID3_FK_TEXTENC, ID3_FK_STRING_LIST};
constexpr uint32_t url_kinds[] = {ID3_FK_LATIN1};
constexpr uint32_t binary_kinds[] = {ID3_FK_BINARY};

// In this and the following lists a binary field comes last, since it has no length of its own and
// runs to the end of the frame.
constexpr uint32_t aenc_kinds[] = {ID3_FK_LATIN1, ID3_FK_INT16, ID3_FK_INT16, ID3_FK_BINARY};
// The encoding field has to come before the strings it governs. The Latin-1 field after it is not
// affected by it; only the STRING field is.
constexpr uint32_t apic_kinds[] = {ID3_FK_TEXTENC, ID3_FK_LATIN1, ID3_FK_INT8, ID3_FK_STRING, ID3_FK_BINARY};
constexpr uint32_t aspi_kinds[] = {ID3_FK_INT32, ID3_FK_INT32, ID3_FK_INT16, ID3_FK_INT8, ID3_FK_BINARY};
// Used by both COMM and USLT. The closing STRING_FULL may contain line feeds, which the STRING
// before it may not.
constexpr uint32_t comm_kinds[] = {ID3_FK_TEXTENC, ID3_FK_LANGUAGE, ID3_FK_STRING, ID3_FK_STRING_FULL};
constexpr uint32_t comr_kinds[] = {ID3_FK_TEXTENC, ID3_FK_LATIN1, ID3_FK_DATE,   ID3_FK_LATIN1, ID3_FK_INT8,
                                   ID3_FK_STRING,  ID3_FK_STRING, ID3_FK_LATIN1, ID3_FK_BINARY};
// Used by both ENCR and GRID, so a change for one alters the other.
constexpr uint32_t encr_kinds[] = {ID3_FK_LATIN1, ID3_FK_INT8, ID3_FK_BINARY};
constexpr uint32_t equ2_kinds[] = {ID3_FK_INT8, ID3_FK_LATIN1, ID3_FK_BINARY};
// Shared by ETCO, POSS, SIGN and SYTC: one leading byte, then data left undecoded.
constexpr uint32_t int8_binary_kinds[] = {ID3_FK_INT8, ID3_FK_BINARY};
constexpr uint32_t geob_kinds[] = {ID3_FK_TEXTENC, ID3_FK_LATIN1, ID3_FK_STRING, ID3_FK_STRING,
                                   ID3_FK_BINARY};
// The list takes the remaining strings of the frame, so nothing can follow it.
constexpr uint32_t link_kinds[] = {ID3_FK_FRAME_ID, ID3_FK_LATIN1, ID3_FK_LATIN1_LIST};
constexpr uint32_t mllt_kinds[] = {ID3_FK_INT16, ID3_FK_INT24, ID3_FK_INT24,
                                   ID3_FK_INT8,  ID3_FK_INT8,  ID3_FK_BINARY};
constexpr uint32_t owne_kinds[] = {ID3_FK_TEXTENC, ID3_FK_LATIN1, ID3_FK_DATE, ID3_FK_STRING};
// A counter of at least four bytes that may grow longer, hence its place at the end here and in
// popm_kinds.
constexpr uint32_t pcnt_kinds[] = {ID3_FK_INT32_PLUS};
constexpr uint32_t popm_kinds[] = {ID3_FK_LATIN1, ID3_FK_INT8, ID3_FK_INT32_PLUS};
// Shared by PRIV, RVA2 and UFID: a terminated Latin-1 string, then the remaining bytes.
constexpr uint32_t latin1_binary_kinds[] = {ID3_FK_LATIN1, ID3_FK_BINARY};
constexpr uint32_t rbuf_kinds[] = {ID3_FK_INT24, ID3_FK_INT8, ID3_FK_INT32};
constexpr uint32_t rvrb_kinds[] = {ID3_FK_INT16, ID3_FK_INT16, ID3_FK_INT8, ID3_FK_INT8, ID3_FK_INT8,
                                   ID3_FK_INT8,  ID3_FK_INT8,  ID3_FK_INT8, ID3_FK_INT8, ID3_FK_INT8};
constexpr uint32_t seek_kinds[] = {ID3_FK_INT32};
constexpr uint32_t sylt_kinds[] = {ID3_FK_TEXTENC, ID3_FK_LANGUAGE, ID3_FK_INT8,
                                   ID3_FK_INT8,    ID3_FK_STRING,   ID3_FK_BINARY};
constexpr uint32_t txxx_kinds[] = {ID3_FK_TEXTENC, ID3_FK_STRING, ID3_FK_STRING};
constexpr uint32_t user_kinds[] = {ID3_FK_TEXTENC, ID3_FK_LANGUAGE, ID3_FK_STRING};
// Differs from txxx_kinds in its last field: the URL stays Latin-1 whatever encoding the
// description uses.
constexpr uint32_t wxxx_kinds[] = {ID3_FK_TEXTENC, ID3_FK_STRING, ID3_FK_LATIN1};
// obsolete_frame fills these two by index, so their order must not change.
constexpr uint32_t zobs_kinds[] = {ID3_FK_FRAME_ID, ID3_FK_BINARY};

// Expands to two initialisers, the count and the array: aenc_kinds gives 4, aenc_kinds. The
// argument must be a real array; with a pointer, sizeof would yield a wrong count.
#define KINDS(list) uint32_t(sizeof(list) / sizeof(list[0])), list
// Takes flags because TENC and TLEN carry 0x2000, while the other text rows pass 0.
#define TEXT(id, flags, caption)                                                                             \
    {                                                                                                        \
        id, KINDS(text_kinds), flags, caption                                                                \
    }
// Has no flags parameter, as the rows made with it have 0. WXXX has another layout and is written
// out in full.
#define URL(id, caption)                                                                                     \
    {                                                                                                        \
        id, KINDS(url_kinds), 0, caption                                                                     \
    }

// Sorted by identifier for the binary search below.
constexpr id3_frametype frame_types[] = {
    {"AENC", KINDS(aenc_kinds), 0x2000, "Audio encryption"},
    {"APIC", KINDS(apic_kinds), 0, "Attached picture"},
    {"ASPI", KINDS(aspi_kinds), 0x2000, "Audio seek point index"},
    {"COMM", KINDS(comm_kinds), 0, "Comments"},
    {"COMR", KINDS(comr_kinds), 0, "Commercial frame"},
    {"ENCR", KINDS(encr_kinds), 0, "Encryption method registration"},
    {"EQU2", KINDS(equ2_kinds), 0x2000, "Equalisation (2)"},
    {"ETCO", KINDS(int8_binary_kinds), 0x2000, "Event timing codes"},
    {"GEOB", KINDS(geob_kinds), 0, "General encapsulated object"},
    {"GRID", KINDS(encr_kinds), 0, "Group identification registration"},
    {"LINK", KINDS(link_kinds), 0, "Linked information"},
    {"MCDI", KINDS(binary_kinds), 0, "Music CD identifier"},
    {"MLLT", KINDS(mllt_kinds), 0x2000, "MPEG location lookup table"},
    {"OWNE", KINDS(owne_kinds), 0, "Ownership frame"},
    {"PCNT", KINDS(pcnt_kinds), 0, "Play counter"},
    {"POPM", KINDS(popm_kinds), 0, "Popularimeter"},
    {"POSS", KINDS(int8_binary_kinds), 0x2000, "Position synchronisation frame"},
    {"PRIV", KINDS(latin1_binary_kinds), 0, "Private frame"},
    {"RBUF", KINDS(rbuf_kinds), 0, "Recommended buffer size"},
    {"RVA2", KINDS(latin1_binary_kinds), 0x2000, "Relative volume adjustment (2)"},
    {"RVRB", KINDS(rvrb_kinds), 0, "Reverb"},
    {"SEEK", KINDS(seek_kinds), 0x2000, "Seek frame"},
    {"SIGN", KINDS(int8_binary_kinds), 0, "Signature frame"},
    {"SYLT", KINDS(sylt_kinds), 0x2000, "Synchronised lyric/text"},
    {"SYTC", KINDS(int8_binary_kinds), 0x2000, "Synchronised tempo codes"},
    TEXT("TALB", 0, "Album/movie/show title"),
    TEXT("TBPM", 0, "BPM (beats per minute)"),
    TEXT("TCOM", 0, "Composer"),
    TEXT("TCON", 0, "Content type"),
    TEXT("TCOP", 0, "Copyright message"),
    TEXT("TDEN", 0, "Encoding time"),
    TEXT("TDLY", 0, "Playlist delay"),
    TEXT("TDOR", 0, "Original release time"),
    TEXT("TDRC", 0, "Recording time"),
    TEXT("TDRL", 0, "Release time"),
    TEXT("TDTG", 0, "Tagging time"),
    TEXT("TENC", 0x2000, "Encoded by"),
    TEXT("TEXT", 0, "Lyricist/text writer"),
    TEXT("TFLT", 0, "File type"),
    TEXT("TIPL", 0, "Involved people list"),
    TEXT("TIT1", 0, "Content group description"),
    TEXT("TIT2", 0, "Title/songname/content description"),
    TEXT("TIT3", 0, "Subtitle/description refinement"),
    TEXT("TKEY", 0, "Initial key"),
    TEXT("TLAN", 0, "Language(s)"),
    TEXT("TLEN", 0x2000, "Length"),
    TEXT("TMCL", 0, "Musician credits list"),
    TEXT("TMED", 0, "Media type"),
    TEXT("TMOO", 0, "Mood"),
    TEXT("TOAL", 0, "Original album/movie/show title"),
    TEXT("TOFN", 0, "Original filename"),
    TEXT("TOLY", 0, "Original lyricist(s)/text writer(s)"),
    TEXT("TOPE", 0, "Original artist(s)/performer(s)"),
    TEXT("TOWN", 0, "File owner/licensee"),
    TEXT("TPE1", 0, "Lead performer(s)/soloist(s)"),
    TEXT("TPE2", 0, "Band/orchestra/accompaniment"),
    TEXT("TPE3", 0, "Conductor/performer refinement"),
    TEXT("TPE4", 0, "Interpreted, remixed, or otherwise modified by"),
    TEXT("TPOS", 0, "Part of a set"),
    TEXT("TPRO", 0, "Produced notice"),
    TEXT("TPUB", 0, "Publisher"),
    TEXT("TRCK", 0, "Track number/position in set"),
    TEXT("TRSN", 0, "Internet radio station name"),
    TEXT("TRSO", 0, "Internet radio station owner"),
    TEXT("TSOA", 0, "Album sort order"),
    TEXT("TSOP", 0, "Performer sort order"),
    TEXT("TSOT", 0, "Title sort order"),
    TEXT("TSRC", 0, "ISRC (international standard recording code)"),
    TEXT("TSSE", 0, "Software/hardware and settings used for encoding"),
    TEXT("TSST", 0, "Set subtitle"),
    {"TXXX", KINDS(txxx_kinds), 0, "User defined text information frame"},
    {"UFID", KINDS(latin1_binary_kinds), 0, "Unique file identifier"},
    {"USER", KINDS(user_kinds), 0, "Terms of use"},
    {"USLT", KINDS(comm_kinds), 0, "Unsynchronised lyric/text transcription"},
    URL("WCOM", "Commercial information"),
    URL("WCOP", "Copyright/legal information"),
    URL("WOAF", "Official audio file webpage"),
    URL("WOAR", "Official artist/performer webpage"),
    URL("WOAS", "Official audio source webpage"),
    URL("WORS", "Official Internet radio station homepage"),
    URL("WPAY", "Payment"),
    URL("WPUB", "Publishers official webpage"),
    {"WXXX", KINDS(wxxx_kinds), 0, "User defined URL link frame"},
    {"ZOBS", KINDS(zobs_kinds), 0x6000, "Obsolete frame"},
};

// Adding or removing a row means changing this number too, so a row lost in an edit stops the
// build.
static_assert(sizeof(frame_types) / sizeof(frame_types[0]) == 84);

// Requires strictly rising identifiers, so a duplicate fails as well as a misplaced row.
// string_view is used because its comparison works in a constant expression, which strncmp does
// not.
constexpr bool sorted_by_id()
{
    for (size_t i = 1; i < sizeof(frame_types) / sizeof(frame_types[0]); ++i)
        if (std::string_view(frame_types[i - 1].id_text) >= std::string_view(frame_types[i].id_text))
            return false;
    return true;
}
// Without this, a row out of order would still compile, and the binary search could miss
// identifiers that are in the table.
static_assert(sorted_by_id());

}  // namespace

// These generic types have a null identifier, as one type serves many; the frame takes its name
// from the argument of id3_frame_new. They stay outside frame_types because the search compares
// id_text.
const id3_frametype id3_frametype_text = {nullptr, KINDS(text_kinds), 0, "Unknown text information frame"};
const id3_frametype id3_frametype_url = {nullptr, KINDS(url_kinds), 0, "Unknown URL link frame"};
const id3_frametype id3_frametype_experimental = {nullptr, KINDS(binary_kinds), 0, "Experimental frame"};
const id3_frametype id3_frametype_unknown = {nullptr, KINDS(binary_kinds), 0, "Unknown frame"};
// Same single binary field as the unknown type, but with the 0x6000 default flags that "ZOBS" also
// has.
const id3_frametype id3_frametype_obsolete = {nullptr, KINDS(binary_kinds), 0x6000, "Obsolete frame"};

// The id need not be terminated, as at most four characters are compared. The result points into
// the static table and must not be freed.
const id3_frametype *id3_frametype_lookup(const char *id, unsigned length)
{
    if (!id || length != 4)
        return nullptr;
    const auto *begin = std::begin(frame_types), *end = std::end(frame_types);
    // Gives the first row not below id, which is only where id would stand. "TYER" lands on
    // "UFID", so the comparison below has to confirm the match.
    const auto *it = std::lower_bound(begin, end, id, [](const id3_frametype &t, const char *key) {
        return std::strncmp(t.id_text, key, 4) < 0;
    });
    // An identifier above "ZOBS", such as "ZZZZ", gives end, which must not be dereferenced.
    if (it != end && std::strncmp(it->id_text, id, 4) == 0)
        return it;
    return nullptr;
}
