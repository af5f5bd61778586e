// Play lists: the names of the files to play, from the command line and
// from the lists it names (M3U, extended M3U, M3U8, PLS), with the titles
// the lists give. Lists may name lists, to a depth of eight; a list that
// names itself or one of the lists that led to it is reported once and not
// followed. Names are kept in blocks of their own, so a list costs memory in
// proportion to its size, and stay where they are while the run plays them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// Deepest nesting of lists: a list named on the command line is at depth 1.
constexpr int PLAYLIST_MAX_DEPTH = 8;
// Largest list read (a bound on what a list can make the program hold).
constexpr size_t PLAYLIST_MAX_BYTES = size_t{512} << 20;

class playlist {
public:
    playlist() = default;
    playlist(const playlist &) = delete;
    playlist &operator=(const playlist &) = delete;
    ~playlist();

    // An entry as given: a file name, "-" for standard input or a URL.
    void add(const char *name, const char *title = nullptr);
    // An argument of the command line: read as a list when its name ends in
    // .m3u, .m3u8 or .pls (a URL is kept as a name), else added.
    void add_argument(const char *name);
    // Reads the list in the file `path` ("-": standard input) and adds its
    // entries. Returns 0, or -1 when it could not be read (reported).
    int read_file(const char *path, int depth = 1);
    // Parses a list held in memory (a list fetched from elsewhere): `name`
    // names it in messages and tells the format by its extension where the
    // text does not, `base` is the location relative entries are resolved
    // against (a folder, or a URL whose last part is the list itself).
    // Returns 0, or -1 when the data is no list (reported).
    int read_buffer(const char *data, size_t size, const char *name, const char *base, int depth = 1);

    // The entries in order, for the run loop, which may overwrite them
    // (shuffle, dropped entries): the names stay valid as long as the list.
    const char **names() { return names_.data(); }
    int count() const { return static_cast<int>(names_.size()); }
    // The title a list gave an entry of this list, or null.
    const char *title(const char *name) const;
    // Whether some list, or an entry of one, could not be read.
    bool failed() const { return failed_; }

private:
    const char *store(const char *text, size_t length);
    void add_entry(const std::string &entry, const std::string &title, const std::string &base, int depth);
    int parse(const char *data, size_t size, const char *name, const std::string &base, int depth);

    std::vector<const char *> names_;
    // (name, title), sorted by the name's address at the first look-up.
    mutable std::vector<std::pair<const char *, const char *>> titles_;
    mutable bool titles_sorted_ = true;
    std::vector<char *> blocks_;
    size_t block_used_ = 0, block_size_ = 0;
    std::vector<std::string> ancestors_;  // the lists being read, outermost first
    std::vector<std::string> reported_cycles_;
    bool failed_ = false;
};

// True when `name` is a list by its extension (.m3u, .m3u8, .pls).
bool playlist_is_list_name(const char *name);
// True for http:// and https:// URLs, which are kept as names.
bool playlist_is_url(const char *name);

// The list the run plays, for the player to look titles up in; null when
// the run plays names that no list holds.
extern const playlist *playlist_current;
