// Play lists: reading M3U, extended M3U, M3U8 and PLS lists into the names
// the run plays. Relative entries are resolved against the list's own
// location, file:// URLs become paths, http:// and https:// URLs stay names,
// and entries that are lists themselves are read in their place.
#include "src/playlist/playlist.h"

#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "src/i18n.h"
#include "src/message.h"

const playlist *playlist_current = nullptr;

namespace {

// A lone ":" reports the C library's text for the path given as argument;
// kept out of line so that the printf format check leaves it alone.
const char *path_error = ":";

constexpr size_t BLOCK_BYTES = 64 * 1024;
// A line longer than this is not a file name: the data is no text list.
constexpr size_t MAX_LINE = 64 * 1024;

bool ends_with(const char *name, const char *suffix)
{
    size_t n = std::strlen(name), m = std::strlen(suffix);
    return n > m && strcasecmp(name + n - m, suffix) == 0;
}

bool has_scheme(const std::string &s, const char *scheme)
{
    size_t n = std::strlen(scheme);
    return s.size() >= n && strncasecmp(s.c_str(), scheme, n) == 0;
}

bool is_url(const std::string &s) { return has_scheme(s, "http://") || has_scheme(s, "https://"); }

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// file:///path and file://localhost/path: the path, %XX decoded. Empty when
// the URL names another host.
std::string file_url_path(const std::string &url)
{
    std::string rest = url.substr(7);
    if (has_scheme(rest, "localhost/"))
        rest = rest.substr(9);
    if (rest.empty() || rest[0] != '/')
        return std::string();
    std::string path;
    for (size_t i = 0; i < rest.size(); ++i) {
        int hi, lo;
        if (rest[i] == '%' && i + 2 < rest.size() + 0 && (hi = hex_value(rest[i + 1])) >= 0 &&
            (lo = hex_value(rest[i + 2])) >= 0) {
            path += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            path += rest[i];
        }
    }
    return path;
}

// The folder part of a location ("dir/list.m3u" gives "dir/", a URL its
// part up to the last slash); empty for a name without one.
std::string folder_of(const std::string &location)
{
    size_t slash = location.rfind('/');
    if (is_url(location)) {
        size_t host = location.find("://") + 3;
        if (slash == std::string::npos || slash < host)
            return location + "/";
    }
    return slash == std::string::npos ? std::string() : location.substr(0, slash + 1);
}

// An entry resolved against the folder of its list.
std::string resolve(const std::string &entry, const std::string &folder)
{
    if (entry[0] == '/' && is_url(folder)) {
        // Absolute on the list's server.
        size_t host = folder.find("://") + 3;
        size_t path = folder.find('/', host);
        return folder.substr(0, path) + entry;
    }
    if (entry[0] == '/' || folder.empty())
        return entry;
    return folder + entry;
}

// Text of a list in the locale's character set: lists in UTF-8 (M3U8, or
// one that starts with a byte-order mark) are converted where the locale's
// set is another one; a name that does not convert stays as it is.
class text_converter {
public:
    explicit text_converter(bool utf8)
    {
        const char *codeset = nl_langinfo(CODESET);
        if (utf8 && codeset && strcasecmp(codeset, "UTF-8") != 0 && strcasecmp(codeset, "utf8") != 0 &&
            strcasecmp(codeset, "ANSI_X3.4-1968") != 0)
            cd_ = iconv_open(codeset, "UTF-8");
    }
    ~text_converter()
    {
        if (cd_ != iconv_t(-1))
            iconv_close(cd_);
    }
    text_converter(const text_converter &) = delete;
    text_converter &operator=(const text_converter &) = delete;

    std::string operator()(const std::string &in)
    {
        if (cd_ == iconv_t(-1) || in.empty())
            return in;
        std::string out(in.size() * 4 + 4, '\0');
        char *src = const_cast<char *>(in.data());
        size_t src_left = in.size();
        char *dst = out.data();
        size_t dst_left = out.size();
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd_, &src, &src_left, &dst, &dst_left) == size_t(-1) ||
            iconv(cd_, nullptr, nullptr, &dst, &dst_left) == size_t(-1))
            return in;
        out.resize(out.size() - dst_left);
        return out;
    }

private:
    iconv_t cd_ = iconv_t(-1);
};

std::string trim(const char *begin, const char *end)
{
    while (begin < end && (*begin == ' ' || *begin == '\t'))
        ++begin;
    while (end > begin && (end[-1] == ' ' || end[-1] == '\t' || end[-1] == '\r'))
        --end;
    return std::string(begin, end);
}

// The lines of the text, without their line ends.
template <typename Fn>
void for_each_line(const char *data, size_t size, Fn fn)
{
    const char *p = data, *end = data + size;
    while (p < end) {
        const char *nl = static_cast<const char *>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *line_end = nl ? nl : end;
        fn(p, line_end);
        p = nl ? nl + 1 : end;
    }
}

// Why the data is not a text list, or null: NUL bytes, overlong lines, or
// the start of an MPEG audio file.
const char *binary_reason(const char *data, size_t size)
{
    const auto *u = reinterpret_cast<const unsigned char *>(data);
    if ((size >= 3 && std::memcmp(data, "ID3", 3) == 0) ||
        (size >= 2 && u[0] == 0xFF && (u[1] & 0xE0) == 0xE0))
        return N_("is an MPEG audio file, not a play list");
    if (std::memchr(data, '\0', size))
        return N_("is not a play list (binary data)");
    size_t run = 0;
    for (size_t i = 0; i < size; ++i) {
        run = data[i] == '\n' ? 0 : run + 1;
        if (run > MAX_LINE)
            return N_("is not a play list (binary data)");
    }
    return nullptr;
}

// Reads the whole of a file descriptor, at most PLAYLIST_MAX_BYTES.
// Returns 0, -1 on a read error (errno set), 1 when the data is too long.
int read_all(int fd, std::string &out)
{
    char chunk[65536];
    for (;;) {
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return -1;
        if (got == 0)
            return 0;
        if (out.size() + static_cast<size_t>(got) > PLAYLIST_MAX_BYTES)
            return 1;
        out.append(chunk, static_cast<size_t>(got));
    }
}

}  // namespace

bool playlist_is_list_name(const char *name)
{
    return ends_with(name, ".m3u") || ends_with(name, ".m3u8") || ends_with(name, ".pls");
}

bool playlist_is_url(const char *name) { return is_url(name); }

playlist::~playlist()
{
    if (playlist_current == this)
        playlist_current = nullptr;
    for (char *b : blocks_)
        std::free(b);
}

const char *playlist::store(const char *text, size_t length)
{
    if (length + 1 > block_size_ - block_used_) {
        size_t size = length + 1 > BLOCK_BYTES ? length + 1 : BLOCK_BYTES;
        char *block = static_cast<char *>(std::malloc(size));
        if (!block)
            throw std::bad_alloc();
        blocks_.push_back(block);
        block_used_ = 0;
        block_size_ = size;
    }
    char *at = blocks_.back() + block_used_;
    std::memcpy(at, text, length);
    at[length] = '\0';
    block_used_ += length + 1;
    return at;
}

void playlist::add(const char *name, const char *title)
{
    const char *stored = store(name, std::strlen(name));
    names_.push_back(stored);
    if (title && *title) {
        titles_.emplace_back(stored, store(title, std::strlen(title)));
        titles_sorted_ = false;
    }
}

void playlist::add_argument(const char *name)
{
    if (std::strcmp(name, "-") != 0 && !is_url(name) && playlist_is_list_name(name))
        read_file(name, 1);
    else
        add(name);
}

const char *playlist::title(const char *name) const
{
    // The blocks holding the names need not lie in increasing order of
    // address: the pairs are sorted once, at the first look-up.
    if (titles_.empty() || !name)
        return nullptr;
    const std::less<const char *> before;
    if (!titles_sorted_) {
        std::sort(titles_.begin(), titles_.end(),
                  [&](const auto &a, const auto &b) { return before(a.first, b.first); });
        titles_sorted_ = true;
    }
    auto it = std::lower_bound(titles_.begin(), titles_.end(), name,
                               [&](const auto &a, const char *n) { return before(a.first, n); });
    return it != titles_.end() && it->first == name ? it->second : nullptr;
}

void playlist::add_entry(const std::string &entry, const std::string &title, const std::string &folder,
                         int depth)
{
    std::string name;
    if (has_scheme(entry, "file://")) {
        name = file_url_path(entry);
        if (name.empty()) {
            report_error(nullptr, _("%s: not a local file; skipped"), entry.c_str());
            failed_ = true;
            return;
        }
    } else if (is_url(entry)) {
        name = entry;
    } else {
        name = resolve(entry, folder);
    }

    if (playlist_is_list_name(name.c_str()) && !is_url(name)) {
        read_file(name.c_str(), depth + 1);
        return;
    }
    add(name.c_str(), title.c_str());
}

int playlist::read_file(const char *path, int depth)
{
    if (depth > PLAYLIST_MAX_DEPTH) {
        report_error(nullptr, _("%s: play lists nested deeper than %d; not followed"), path,
                     PLAYLIST_MAX_DEPTH);
        return -1;
    }
    const bool from_stdin = std::strcmp(path, "-") == 0;
    const char *shown = from_stdin ? _("stdin") : path;
    int fd = 0;
    if (from_stdin) {
        if (isatty(0)) {
            report_error(nullptr, "%s: %s", shown, _("is a tty"));
            failed_ = true;
            return -1;
        }
    } else {
        fd = open(path, O_RDONLY);
        if (fd < 0) {
            report_error(nullptr, path_error, path);
            failed_ = true;
            return -1;
        }
    }

    // The list's identity, for the cycle check: its file, or the name of
    // standard input.
    std::string identity = from_stdin ? std::string("-") : std::string();
    struct stat st;
    if (fstat(fd, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            report_error(nullptr, "%s: %s", shown, _("is a directory, not a play list"));
            if (!from_stdin)
                close(fd);
            failed_ = true;
            return -1;
        }
        if (!from_stdin)
            identity = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    if (std::find(ancestors_.begin(), ancestors_.end(), identity) != ancestors_.end()) {
        if (!from_stdin)
            close(fd);
        if (std::find(reported_cycles_.begin(), reported_cycles_.end(), identity) == reported_cycles_.end()) {
            reported_cycles_.push_back(identity);
            report_error(nullptr, _("%s: play list names itself or a list that names it; not followed"),
                         shown);
        }
        return -1;
    }

    std::string data;
    int got = read_all(fd, data);
    const int read_errno = errno;
    if (!from_stdin)
        close(fd);
    if (got < 0) {
        errno = read_errno;
        report_error(nullptr, path_error, shown);
        failed_ = true;
        return -1;
    }
    if (got > 0) {
        report_error(nullptr, _("%s: play list longer than %zu MiB"), shown, PLAYLIST_MAX_BYTES >> 20);
        failed_ = true;
        return -1;
    }

    ancestors_.push_back(identity);
    int result = parse(data.data(), data.size(), shown, from_stdin ? std::string() : folder_of(path), depth);
    ancestors_.pop_back();
    return result;
}

int playlist::read_buffer(const char *data, size_t size, const char *name, const char *base, int depth)
{
    if (depth > PLAYLIST_MAX_DEPTH) {
        report_error(nullptr, _("%s: play lists nested deeper than %d; not followed"), name,
                     PLAYLIST_MAX_DEPTH);
        return -1;
    }
    const std::string identity = std::string("@") + (base ? base : name);
    if (std::find(ancestors_.begin(), ancestors_.end(), identity) != ancestors_.end()) {
        report_error(nullptr, _("%s: play list names itself or a list that names it; not followed"), name);
        return -1;
    }
    ancestors_.push_back(identity);
    int result = parse(data, size, name, folder_of(base ? base : ""), depth);
    ancestors_.pop_back();
    return result;
}

int playlist::parse(const char *data, size_t size, const char *name, const std::string &folder, int depth)
{
    bool utf8 = ends_with(name, ".m3u8");
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0) {
        utf8 = true;
        data += 3;
        size -= 3;
    }
    if (const char *reason = binary_reason(data, size)) {
        report_error(nullptr, "%s: %s", name, _(reason));
        failed_ = true;
        return -1;
    }
    text_converter convert(utf8);

    // PLS: a "[playlist]" section of FileN, TitleN and LengthN keys.
    bool pls = false, decided = false;
    for_each_line(data, size, [&](const char *b, const char *e) {
        if (decided)
            return;
        std::string line = trim(b, e);
        if (!line.empty()) {
            pls = strcasecmp(line.c_str(), "[playlist]") == 0;
            decided = true;
        }
    });
    // The first non-blank line decided; a list named .pls without the
    // section header is read as PLS as well.
    if (!pls && ends_with(name, ".pls")) {
        bool has_file_key = false;
        for_each_line(data, size, [&](const char *b, const char *e) {
            if (!has_file_key && e - b > 4 && strncasecmp(b, "File", 4) == 0)
                has_file_key = true;
        });
        pls = has_file_key;
    }

    if (pls) {
        struct pls_entry {
            unsigned long number;
            std::string file, title;
        };
        std::vector<pls_entry> entries;
        std::vector<std::pair<unsigned long, std::string>> titles;
        for_each_line(data, size, [&](const char *b, const char *e) {
            std::string line = trim(b, e);
            size_t eq = line.find('=');
            if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[' || eq == std::string::npos)
                return;
            std::string key = trim(line.data(), line.data() + eq);
            std::string value = trim(line.data() + eq + 1, line.data() + line.size());
            auto number = [&](size_t skip) -> unsigned long {
                if (key.size() <= skip)
                    return 0;
                char *end;
                unsigned long n = std::strtoul(key.c_str() + skip, &end, 10);
                return *end ? 0 : n;
            };
            if (key.size() > 4 && strncasecmp(key.c_str(), "File", 4) == 0 && number(4) > 0 && !value.empty())
                entries.push_back({number(4), convert(value), std::string()});
            else if (key.size() > 5 && strncasecmp(key.c_str(), "Title", 5) == 0 && number(5) > 0)
                titles.emplace_back(number(5), convert(value));
            // LengthN, NumberOfEntries and Version: nothing to take; the
            // entries present are played, in the order of their numbers.
        });
        std::stable_sort(entries.begin(), entries.end(),
                         [](const pls_entry &a, const pls_entry &b) { return a.number < b.number; });
        std::stable_sort(titles.begin(), titles.end(),
                         [](const auto &a, const auto &b) { return a.first < b.first; });
        size_t t = 0;
        for (pls_entry &entry : entries) {
            while (t < titles.size() && titles[t].first < entry.number)
                ++t;
            if (t < titles.size() && titles[t].first == entry.number)
                entry.title = titles[t].second;
            add_entry(entry.file, entry.title, folder, depth);
        }
        return 0;
    }

    // M3U: one entry a line; "#EXTINF:SECONDS[ attributes],TITLE" gives the
    // next entry's title; other lines starting with "#" are comments.
    std::string pending_title;
    for_each_line(data, size, [&](const char *b, const char *e) {
        std::string line = trim(b, e);
        if (line.empty())
            return;
        if (line[0] == '#') {
            if (strncasecmp(line.c_str(), "#EXTINF:", 8) == 0) {
                size_t comma = line.find(',', 8);
                pending_title = comma == std::string::npos
                                    ? std::string()
                                    : convert(trim(line.data() + comma + 1, line.data() + line.size()));
            }
            return;
        }
        add_entry(convert(line), pending_title, folder, depth);
        pending_title.clear();
    });
    return 0;
}
