// The head of a server's answer read line by line within its bounds, the
// kind of body its media type announces, and the sniffing of a body whose
// type says nothing useful.
#include "src/net/head.h"

#include <cctype>
#include <cstring>
#include <strings.h>
#include <vector>

#include "engine/lyn.h"
#include "id3/id3.h"
#include "src/net/net.h"

namespace {

std::string lower(std::string text)
{
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The text with blanks and line ends trimmed at both ends, at most `most`
// bytes of it.
std::string trimmed(const char *text, size_t length, size_t most = HTTP_FIELD_MAX)
{
    while (length > 0 && (is_blank(text[length - 1]) || text[length - 1] == '\r' || text[length - 1] == '\n'))
        --length;
    while (length > 0 && is_blank(*text)) {
        ++text;
        --length;
    }
    return std::string(text, length < most ? length : most);
}

// "HTTP/1.1 200 OK", "HTTP/2 404", "ICY 200 OK": the code, or 0.
int status_code(const char *line, size_t length, std::string *reason)
{
    size_t at = 0;
    if (length >= 5 && std::strncmp(line, "HTTP/", 5) == 0) {
        at = 5;
        while (at < length && !is_blank(line[at]))
            ++at;
    } else if (length >= 3 && std::strncmp(line, "ICY", 3) == 0) {
        at = 3;
    } else {
        return 0;
    }
    if (at >= length || !is_blank(line[at]))
        return 0;
    while (at < length && is_blank(line[at]))
        ++at;
    if (length - at < 3)
        return 0;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        char c = line[at + static_cast<size_t>(i)];
        if (c < '0' || c > '9')
            return 0;
        code = code * 10 + (c - '0');
    }
    at += 3;
    if (at < length && !is_blank(line[at]) && line[at] != '\r' && line[at] != '\n')
        return 0;
    if (code < 100)
        return 0;
    *reason = trimmed(line + at, length - at, 200);
    return code;
}

}  // namespace

bool net_is_url(const char *name)
{
    return strncasecmp(name, "http://", 7) == 0 || strncasecmp(name, "https://", 8) == 0;
}

http_head_result http_head_line(http_head *head, const char *line, size_t length)
{
    head->lines += 1;
    head->bytes += length;
    if (head->lines > HTTP_HEAD_MAX_LINES || head->bytes > HTTP_HEAD_MAX_BYTES)
        return HEAD_TOO_LONG;

    std::string reason;
    if (int code = status_code(line, length, &reason)) {
        // Every answer starts with its status line; an interim one (1xx) is
        // followed by another answer, whose fields are the ones that count.
        const size_t lines = head->lines, bytes = head->bytes;
        *head = http_head{};
        head->lines = lines;
        head->bytes = bytes;
        head->status = code;
        head->reason = reason;
        return HEAD_MORE;
    }
    if (head->status == 0)
        return HEAD_BAD;

    const std::string text = trimmed(line, length, HTTP_HEAD_MAX_BYTES);
    if (text.empty()) {
        if (head->status >= 200) {
            head->complete = true;
            return HEAD_COMPLETE;
        }
        return HEAD_MORE;  // the end of an interim answer
    }

    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0)
        return HEAD_MORE;  // not a field: ignored, as a folded line is
    const std::string name = lower(trimmed(text.data(), colon));
    const std::string value = trimmed(text.data() + colon + 1, text.size() - colon - 1);

    if (name == "content-type") {
        head->content_type = lower(
            trimmed(value.data(), value.find(';') == std::string::npos ? value.size() : value.find(';')));
    } else if (name == "content-length") {
        // At most 18 digits, so that the number cannot overflow.
        long long n = 0;
        bool ok = !value.empty() && value.size() <= 18;
        for (size_t i = 0; ok && i < value.size(); ++i) {
            const char c = value[i];
            if (c < '0' || c > '9')
                ok = false;
            else
                n = n * 10 + (c - '0');
        }
        head->content_length = ok ? n : -1;
    } else if (name == "accept-ranges") {
        head->accept_ranges = lower(value) == "bytes";
    } else if (name == "icy-metaint") {
        head->has_metaint = true;
        head->metaint = value;
    } else if (name == "location") {
        head->location = value;
    } else if (name == "icy-name") {
        head->icy_name = value;
    } else if (name == "icy-genre") {
        head->icy_genre = value;
    } else if (name == "icy-url") {
        head->icy_url = value;
    } else if (name == "icy-br") {
        head->icy_br = value;
    }
    return HEAD_MORE;
}

unsigned long http_metaint(const std::string &text)
{
    if (text.empty() || text.size() > 9)
        return 0;
    unsigned long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return 0;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n <= ICY_METAINT_MAX ? n : 0;
}

http_body_kind http_body_kind_of(const std::string &content_type, const std::string &url)
{
    static const char *const mpeg_types[] = {
        "audio/mpeg", "audio/mpeg3", "audio/x-mpeg", "audio/x-mpeg-3", "audio/mp3", "audio/x-mp3",
        "audio/mpa",  "audio/x-mpa", "audio/mpg",    "audio/x-mpg",    "audio/mp2", "audio/x-mp2",
    };
    static const char *const list_types[] = {
        "audio/x-mpegurl", "audio/mpegurl",   "application/x-mpegurl", "application/vnd.apple.mpegurl",
        "audio/x-scpls",   "application/pls", "application/pls+xml",
    };
    for (const char *type : mpeg_types)
        if (content_type == type)
            return BODY_MPEG;
    for (const char *type : list_types)
        if (content_type == type)
            return BODY_LIST;

    // The path's extension: the part before a query or a fragment.
    size_t end = url.find_first_of("?#");
    std::string path = lower(url.substr(0, end));
    const size_t scheme = path.find("://");
    if (scheme != std::string::npos && path.find('/', scheme + 3) == std::string::npos)
        return BODY_SNIFF;  // no path at all
    for (const char *extension : {".m3u", ".m3u8", ".pls"}) {
        const size_t n = std::strlen(extension);
        if (path.size() > n && path.compare(path.size() - n, n, extension) == 0)
            return BODY_LIST;
    }
    return BODY_SNIFF;
}

bool http_sniff_mpeg(const unsigned char *data, size_t length)
{
    if (length >= 10 && id3_tag_query(data, 10) > 0)
        return true;

    // The engine's own header reader, over a copy with the guard bytes that
    // it reads past a frame's end.
    std::vector<unsigned char> copy(data, data + length);
    copy.resize(length + LYN_GUARD_BYTES, 0);
    lyn_stream stream;
    lyn_stream_init(&stream);
    lyn_stream_buffer(&stream, copy.data(), copy.size());
    lyn_header header;
    lyn_header_init(&header);
    int in_a_row = 0;
    const unsigned char *expected = nullptr;
    for (int tries = 0; tries < 10000 && in_a_row < 3; ++tries) {
        if (lyn_header_decode(&header, &stream) == -1) {
            if (!(stream.error_code & 0xFF00))
                break;  // the bytes ran out
            in_a_row = 0;
            expected = nullptr;
            continue;
        }
        in_a_row = expected == nullptr || stream.frame_start == expected ? in_a_row + 1 : 1;
        expected = stream.frame_next;
        stream.header_pending = 0;
    }
    lyn_stream_finish(&stream);
    return in_a_row >= 3;
}

bool http_list_has_segments(const std::string &text)
{
    for (const char *tag : {"#EXT-X-TARGETDURATION", "#EXT-X-STREAM-INF", "#EXT-X-MEDIA-SEQUENCE"})
        if (text.find(tag) != std::string::npos)
            return true;
    return false;
}
