// The head of a server's answer (status line and header fields), read one
// line at a time as the transfer delivers them, with bounds on its size;
// what the answer's type says its body is; and whether a body's first
// bytes sync as MPEG audio. Nothing here touches the network, so that the
// fuzzer and the tests can feed it any answer.
#pragma once

#include <cstddef>
#include <string>

// Most header lines of one answer, and most bytes of them together: an
// answer beyond either is refused, however slowly it arrives.
constexpr size_t HTTP_HEAD_MAX_LINES = 200;
constexpr size_t HTTP_HEAD_MAX_BYTES = 64 * 1024;
// Most bytes of one field value kept (the rest is dropped).
constexpr size_t HTTP_FIELD_MAX = 1024;

struct http_head {
    int status = 0;            // 0 until a status line came
    std::string reason;        // the status line's text after the code
    std::string content_type;  // media type, lower case, without parameters
    long long content_length = -1;
    bool accept_ranges = false;  // "Accept-Ranges: bytes"
    bool has_metaint = false;
    std::string metaint;  // icy-metaint as sent
    std::string location;
    std::string icy_name, icy_genre, icy_url, icy_br;
    size_t lines = 0, bytes = 0;  // over all the answers of the transfer
    bool complete = false;        // the blank line after a final status came
};

enum http_head_result : int {
    HEAD_MORE = 0,      // go on
    HEAD_COMPLETE = 1,  // the blank line that ends the head of a final answer
    HEAD_TOO_LONG = -1,
    HEAD_BAD = -2,  // a first line that is no status line
};

// Takes one line of the head as received (with or without its line end).
// A new status line (after an interim 1xx answer) starts the fields over.
http_head_result http_head_line(http_head *head, const char *line, size_t length);

// The value of icy-metaint: the interval in bytes, or 0 when the text is
// no usable interval (not a number, 0, or more than ICY_METAINT_MAX).
constexpr unsigned long ICY_METAINT_MAX = 16ul * 1024 * 1024;
unsigned long http_metaint(const std::string &text);

// What the body is taken for, from the media type and the URL's path.
enum http_body_kind : int {
    BODY_MPEG = 0,   // an MPEG audio type
    BODY_LIST = 1,   // a play list type, or a path ending in .m3u, .m3u8 or .pls
    BODY_SNIFF = 2,  // anything else: decoded only if its bytes sync
};
http_body_kind http_body_kind_of(const std::string &content_type, const std::string &url);

// Whether the first bytes of a body are MPEG audio: an ID3v2 tag, or three
// frame headers in a row, each where the one before it ends.
bool http_sniff_mpeg(const unsigned char *data, size_t length);

// A list whose lines carry the segment tags of HTTP Live Streaming.
bool http_list_has_segments(const std::string &text);
