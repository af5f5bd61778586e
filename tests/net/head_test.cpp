// The head of a server's answer read line by line: status lines of every
// form, the fields the player uses, interim answers, the bounds on lines
// and bytes; the kinds of body by type and path; icy-metaint values; and
// the sniffing of MPEG audio among other bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "src/net/head.h"
#include "src/net/net.h"
#include "support.h"

namespace {

// Hands the lines to one head, which keeps its state between calls, and stops at the first result
// other than HEAD_MORE. Lines after that are not read, so a head that ends too early shows in the
// result or in the fields.
http_head_result feed(http_head *head, const std::vector<std::string> &lines)
{
    http_head_result r = HEAD_MORE;
    for (const auto &line : lines) {
        r = http_head_line(head, line.data(), line.size());
        if (r != HEAD_MORE)
            return r;
    }
    return r;
}

TEST(HttpHead, StatusLines)
{
    // The reason is trimmed on both sides and may be missing, as in the HTTP/2 line. "ICY" takes
    // the place of the protocol and version in SHOUTcast answers.
    const struct {
        const char *line;
        int status;
        const char *reason;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n", 200, "OK"},
        {"HTTP/1.0 404 Not Found\r\n", 404, "Not Found"},
        {"HTTP/2 500\r\n", 500, ""},
        {"ICY 200 OK\r\n", 200, "OK"},
        {"HTTP/1.1 302  Found  \r\n", 302, "Found"},
    };
    for (const auto &c : cases) {
        http_head head;
        EXPECT_EQ(http_head_line(&head, c.line, std::strlen(c.line)), HEAD_MORE) << c.line;
        EXPECT_EQ(head.status, c.status) << c.line;
        EXPECT_EQ(head.reason, c.reason) << c.line;
    }
    // The status must have exactly three digits, so 20 and 2000 are refused, and a space must come
    // before it. Each case needs a new head, because the status line is the first line that a head
    // is given.
    for (const char *bad : {"Content-Type: audio/mpeg\r\n", "HTTP/1.1 20 OK\r\n", "HTTP/1.1 2000 OK\r\n",
                            "HTTP/1.1 abc\r\n", "\r\n", "ICY200 OK\r\n"}) {
        http_head head;
        EXPECT_EQ(http_head_line(&head, bad, std::strlen(bad)), HEAD_BAD) << bad;
    }
}

TEST(HttpHead, Fields)
{
    http_head head;
    // Field names match in any case and values lose the spaces around them. The content type is
    // also put in lower case and cut at the semicolon, while the Latin-1 bytes of icy-name pass
    // unchanged. A line without a colon is skipped, not an error.
    EXPECT_EQ(feed(&head, {"HTTP/1.1 200 OK\r\n", "Content-Type: Audio/MPEG; charset=x\r\n",
                           "content-length:  48900 \r\n", "Accept-Ranges: bytes\r\n", "icy-metaint:8192\r\n",
                           "icy-name: Radio \xE9t\xE9\r\n", "icy-genre: Jazz\r\n", "icy-url: http://x/\r\n",
                           "icy-br: 128\r\n", "Location: /elsewhere\r\n", "no colon here\r\n", "\r\n"}),
              HEAD_COMPLETE);
    EXPECT_TRUE(head.complete);
    EXPECT_EQ(head.content_type, "audio/mpeg");
    EXPECT_EQ(head.content_length, 48900);
    EXPECT_TRUE(head.accept_ranges);
    EXPECT_TRUE(head.has_metaint);
    // The interval stays text here, and http_metaint, tested below, turns it into a number.
    EXPECT_EQ(head.metaint, "8192");
    EXPECT_EQ(head.icy_name, "Radio \xE9t\xE9");
    EXPECT_EQ(head.icy_genre, "Jazz");
    EXPECT_EQ(head.icy_url, "http://x/");
    EXPECT_EQ(head.icy_br, "128");
    EXPECT_EQ(head.location, "/elsewhere");

    http_head bad_length;
    feed(&bad_length, {"HTTP/1.1 200 OK\r\n", "Content-Length: 12x\r\n", "\r\n"});
    // A length that is not a number to its end counts as not given (-1); the leading 12 is not
    // used.
    EXPECT_EQ(bad_length.content_length, -1);
    http_head long_length;  // more digits than a 64-bit number holds: not read at all
    feed(&long_length, {"HTTP/1.1 200 OK\r\n", "Content-Length: 600022222222222222222222222222\r\n", "\r\n"});
    EXPECT_EQ(long_length.content_length, -1);
}

// An interim answer's fields give way to the final answer's.
TEST(HttpHead, InterimAnswer)
{
    http_head head;
    // The empty line after the 100 answer must give HEAD_MORE, and the next line must be read as a
    // status line again. If it ended the head, feed() would stop there with status 100.
    EXPECT_EQ(feed(&head, {"HTTP/1.1 100 Continue\r\n", "Content-Type: text/html\r\n", "\r\n",
                           "HTTP/1.1 200 OK\r\n", "Content-Type: audio/mpeg\r\n", "\r\n"}),
              HEAD_COMPLETE);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.content_type, "audio/mpeg");
}

// Too many lines or bytes end the head, however they are spread; a long
// value is cut.
TEST(HttpHead, Bounds)
{
    http_head lines;
    std::vector<std::string> many = {"HTTP/1.1 200 OK\r\n"};
    // With the status line this makes one line more than HTTP_HEAD_MAX_LINES. No empty line is
    // sent, so the limit alone can end the head.
    for (size_t i = 0; i < HTTP_HEAD_MAX_LINES; ++i)
        many.push_back("X-A: b\r\n");
    EXPECT_EQ(feed(&lines, many), HEAD_TOO_LONG);

    http_head bytes;
    // Each line is a little over half the byte limit, so neither passes it alone and the two
    // together do. This checks the running total, not the length of one line.
    const std::string big = "X-Big: " + std::string(HTTP_HEAD_MAX_BYTES / 2, 'x') + "\r\n";
    EXPECT_EQ(feed(&bytes, {"HTTP/1.1 200 OK\r\n", big, big}), HEAD_TOO_LONG);

    http_head cut;
    feed(&cut, {"HTTP/1.1 200 OK\r\n", "icy-name: " + std::string(5000, 'n') + "\r\n", "\r\n"});
    EXPECT_EQ(cut.icy_name.size(), HTTP_FIELD_MAX);
}

TEST(HttpHead, Metaint)
{
    // Zero means no usable interval. The whole text must be digits, so "12ab", "-5" and even a
    // leading space give 0. The largest value accepted is 16777216 (2 to the power 24); one more
    // gives 0.
    const struct {
        const char *text;
        unsigned long value;
    } cases[] = {{"8192", 8192},  {"1", 1},    {"16000", 16000}, {"0", 0},           {"", 0},
                 {"abc", 0},      {"12ab", 0}, {"-5", 0},        {"99999999999", 0}, {"16777216", 16777216},
                 {"16777217", 0}, {" 8192", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(http_metaint(c.text), c.value) << '"' << c.text << '"';
}

TEST(HttpHead, BodyKinds)
{
    const struct {
        const char *type, *url;
        http_body_kind kind;
    } cases[] = {
        {"audio/mpeg", "http://h/a.m3u", BODY_MPEG},
        {"audio/x-mpegurl", "http://h/stream", BODY_LIST},
        {"application/vnd.apple.mpegurl", "http://h/x", BODY_LIST},
        {"audio/x-scpls", "http://h/x", BODY_LIST},
        {"text/plain", "http://h/radio.pls?x=1", BODY_LIST},
        {"", "http://h/radio.M3U", BODY_LIST},
        {"", "http://h/radio.m3u8#top", BODY_LIST},
        {"text/html", "http://h/index.html", BODY_SNIFF},
        {"", "http://h.m3u", BODY_SNIFF},
        {"application/octet-stream", "http://h/a.mp3", BODY_SNIFF},
    };
    for (const auto &c : cases)
        EXPECT_EQ(http_body_kind_of(c.type, c.url), c.kind) << c.type << " " << c.url;
}

TEST(HttpHead, Urls)
{
    for (const char *yes : {"http://a/b", "HTTPS://a", "Http://x"})
        EXPECT_TRUE(net_is_url(yes)) << yes;
    for (const char *no : {"http:/a", "ftp://a", "file:///x", "song.mp3", "-", "https:"})
        EXPECT_FALSE(net_is_url(no)) << no;
}

TEST(HttpHead, Sniff)
{
    const std::string sample = trevo_test::read_file(std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3");
    // This has to be an assertion that stops the test: the last check takes the final 600 bytes,
    // and substr would throw on a shorter file.
    ASSERT_GT(sample.size(), 20000u);
    auto sniff = [](const std::string &s) {
        return http_sniff_mpeg(reinterpret_cast<const unsigned char *>(s.data()), s.size());
    };
    EXPECT_TRUE(sniff(sample.substr(0, 16384)));
    EXPECT_TRUE(sniff("garbage before the frames" + sample.substr(0, 16384)));
    // The size bytes 00 00 01 00 are syncsafe and mean 128, matching the 128 zeros that follow. An
    // ID3v2 tag is enough by itself, with no audio frame after it.
    EXPECT_TRUE(sniff(std::string("ID3\x04\x00\x00\x00\x00\x01\x00", 10) + std::string(128, '\0')));
    EXPECT_FALSE(sniff("<!DOCTYPE html><html><body>" + std::string(16000, 'x') + "</body></html>"));
    // Bytes of FF contain the sync pattern at each position but no valid frame header, so sync
    // bits alone must not be taken for audio.
    EXPECT_FALSE(sniff(std::string(16384, '\xFF')));
    EXPECT_FALSE(sniff(""));
    // A frame or two is not enough.
    EXPECT_FALSE(sniff(sample.substr(sample.size() - 600)));
}

}  // namespace
