// HTTP and HTTPS input through libcurl's multi interface, on the player's
// own thread: the transfer runs only while the player waits for bytes, in
// waits of a few hundredths of a second between which the keys and the
// interrupting signals are looked at, so that nothing the server does (or
// fails to do) holds the keys up. Redirects are followed here rather than
// by libcurl, so that each answer's head is read on its own and a loop is
// recognised; the body goes into a bounded buffer (the transfer pauses
// while it is full), ICY metadata taken out on the way.
#include <curl/curl.h>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "src/i18n.h"
#include "src/keyboard.h"
#include "src/message.h"
#include "src/net/head.h"
#include "src/net/icy.h"
#include "src/net/net.h"
#include "src/player.h"
#include "src/tags/display.h"
#include "src/version.h"

namespace {

// Body bytes received and not yet read by the player. libcurl hands over
// at most CURL_MAX_WRITE_SIZE at a time; the transfer pauses when that no
// longer fits, and goes on once a good part of the buffer is free again.
constexpr size_t NET_BUFFER = 128 * 1024;
constexpr size_t NET_RESUME_ROOM = 32 * 1024;
static_assert(NET_BUFFER >= NET_RESUME_ROOM + CURL_MAX_WRITE_SIZE);
// Most bytes of a play list.
constexpr size_t NET_LIST_MAX = 8 * 1024 * 1024;
// Bytes of a body whose type says nothing looked at before it is decoded.
constexpr size_t NET_SNIFF_BYTES = 16 * 1024;
constexpr long NET_CONNECT_SECONDS = 15;
constexpr int NET_MAX_REDIRECTS = 8;
// A stream stalls when, over this much time spent waiting for it, fewer
// than NET_STALL_BYTES arrive; TREVO_NET_STALL (seconds) shortens it.
constexpr double NET_STALL_SECONDS = 30;
constexpr unsigned long NET_STALL_BYTES = 1024;
// The longest wait between two looks at the keys.
constexpr int NET_WAIT_MS = 40;
// Titles received and not yet reached by the player, at most.
constexpr size_t NET_TITLES_MAX = 16;

enum body_mode : int {
    MODE_HEAD,     // no complete head yet
    MODE_DISCARD,  // a redirect's or an error's body
    MODE_AUDIO,
    MODE_LIST,
};

enum stop_cause : int {
    CAUSE_NONE,
    CAUSE_HEAD_TOO_LONG,
    CAUSE_HEAD_BAD,
    CAUSE_LIST_TOO_LONG,
};

// libcurl is loaded when the first URL is opened, not linked: the program
// maps its two dozen libraries (TLS, compression, name services, and what
// they need) only when it reads from the network, and playing a local file
// costs the memory it did without network input.
struct curl_library {
    decltype(&curl_global_init) global_init;
    decltype(&curl_global_cleanup) global_cleanup;
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_pause) easy_pause;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_free) free;
};
curl_library lib;
void *lib_handle = nullptr;

// Loads libcurl once; false with the reason when it cannot be.
bool load_curl(std::string *why)
{
    if (lib_handle)
        return true;
    void *handle = dlopen(TREVO_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char *text = dlerror();
        *why = text ? text : TREVO_CURL_SONAME;
        return false;
    }
    const char *missing = nullptr;
    auto get = [&](auto &function, const char *name) {
        void *symbol = dlsym(handle, name);
        if (!symbol && !missing)
            missing = name;
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(symbol);
    };
    get(lib.global_init, "curl_global_init");
    get(lib.global_cleanup, "curl_global_cleanup");
    get(lib.easy_init, "curl_easy_init");
    get(lib.easy_cleanup, "curl_easy_cleanup");
    get(lib.easy_reset, "curl_easy_reset");
    get(lib.easy_setopt, "curl_easy_setopt");
    get(lib.easy_pause, "curl_easy_pause");
    get(lib.easy_strerror, "curl_easy_strerror");
    get(lib.multi_init, "curl_multi_init");
    get(lib.multi_cleanup, "curl_multi_cleanup");
    get(lib.multi_add_handle, "curl_multi_add_handle");
    get(lib.multi_remove_handle, "curl_multi_remove_handle");
    get(lib.multi_perform, "curl_multi_perform");
    get(lib.multi_poll, "curl_multi_poll");
    get(lib.multi_info_read, "curl_multi_info_read");
    get(lib.slist_append, "curl_slist_append");
    get(lib.slist_free_all, "curl_slist_free_all");
    get(lib.url, "curl_url");
    get(lib.url_cleanup, "curl_url_cleanup");
    get(lib.url_set, "curl_url_set");
    get(lib.url_get, "curl_url_get");
    get(lib.free, "curl_free");
    if (missing) {
        *why = std::string(TREVO_CURL_SONAME) + ": " + missing;
        dlclose(handle);
        return false;
    }
    lib_handle = handle;
    return true;
}

bool curl_ready = false;

double now_seconds()
{
    struct timespec t = {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double stall_seconds()
{
    const char *text = std::getenv("TREVO_NET_STALL");
    if (text && *text) {
        char *end = nullptr;
        errno = 0;
        double value = std::strtod(text, &end);
        if (errno == 0 && end && *end == '\0' && value > 0 && value <= NET_STALL_SECONDS)
            return value;
    }
    return NET_STALL_SECONDS;
}

}  // namespace

struct net_input {
    player *owner = nullptr;
    CURLM *multi = nullptr;
    CURL *easy = nullptr;
    curl_slist *request_fields = nullptr;
    curl_slist *aliases = nullptr;
    bool attached = false;
    char error_text[CURL_ERROR_SIZE] = {};
    std::string user_agent;
    std::string url;  // the URL being fetched, after the redirects so far
    http_head head;
    body_mode mode = MODE_HEAD;
    http_body_kind kind = BODY_SNIFF;
    stop_cause cause = CAUSE_NONE;
    bool done = false;           // the transfer ended ...
    CURLcode result = CURLE_OK;  // ... with this
    bool failed = false;         // reported, and the entry counts as failed
    bool stopped = false;        // a key or a signal ended it
    bool paused = false;
    bool icy_on = false;
    bool junk_reported = false;
    bool at_end_seen = false;
    icy_reader icy;
    unsigned char *buffer = nullptr;
    size_t start = 0, fill = 0;
    std::string list;
    std::string last_title;
    // The titles of the blocks received, each with the count of audio
    // bytes before it: shown when the player reads up to there.
    std::deque<std::pair<unsigned long long, std::string>> titles;
    unsigned long long audio_out = 0;    // bytes read by the player
    unsigned long long resume_from = 0;  // the first byte asked for (a range)
    double stall_limit = NET_STALL_SECONDS;
    double waited = 0;  // seconds spent waiting since the window began
    unsigned long window_bytes = 0;

    size_t held() const { return fill - start; }
};

namespace {

void fail(net_input *in, const char *text)
{
    if (!in->failed)
        report_error("http", "%s: %s", in->url.c_str(), text);
    in->failed = true;
}

void on_block(void *context, const char *block, size_t length)
{
    auto *in = static_cast<net_input *>(context);
    std::string title;
    const int found = icy_title(block, length, &title);
    if (found < 0) {
        if (!in->junk_reported && in->owner->message_level >= -1)
            report_error("http", "%s: %s", in->url.c_str(), _("unreadable ICY metadata ignored"));
        in->junk_reported = true;
        return;
    }
    if (found == 0 || title == in->last_title)
        return;
    in->last_title = title;
    if (in->titles.size() == NET_TITLES_MAX)
        in->titles.pop_front();
    in->titles.emplace_back(in->icy.audio_total, title);
}

// Shows the titles whose place in the audio the player has reached.
void show_titles(net_input *in, bool all)
{
    while (!in->titles.empty() && (all || in->titles.front().first <= in->audio_out)) {
        if (in->owner->message_level >= 0)
            show_line(_("ICY-Title: %s\n"), icy_terminal_text(in->titles.front().second).c_str());
        in->titles.pop_front();
    }
}

size_t on_header(char *line, size_t, size_t length, void *context)
{
    auto *in = static_cast<net_input *>(context);
    in->window_bytes += length;
    switch (http_head_line(&in->head, line, length)) {
    case HEAD_TOO_LONG:
        in->cause = CAUSE_HEAD_TOO_LONG;
        return 0;
    case HEAD_BAD:
        in->cause = CAUSE_HEAD_BAD;
        return 0;
    case HEAD_COMPLETE:
        if (in->head.status < 200 || in->head.status >= 300) {
            in->mode = MODE_DISCARD;
            break;
        }
        in->kind = http_body_kind_of(in->head.content_type, in->url);
        in->mode = in->kind == BODY_LIST ? MODE_LIST : MODE_AUDIO;
        if (in->mode == MODE_AUDIO && in->head.has_metaint) {
            const unsigned long metaint = http_metaint(in->head.metaint);
            if (metaint > 0) {
                icy_init(&in->icy, metaint);
                in->icy_on = true;
            }
        }
        break;
    case HEAD_MORE:
        break;
    }
    return length;
}

size_t on_body(char *data, size_t, size_t length, void *context)
{
    auto *in = static_cast<net_input *>(context);
    switch (in->mode) {
    case MODE_HEAD:
    case MODE_DISCARD:
        in->window_bytes += length;
        return length;
    case MODE_LIST:
        in->window_bytes += length;
        if (in->list.size() + length > NET_LIST_MAX) {
            in->cause = CAUSE_LIST_TOO_LONG;
            return 0;
        }
        in->list.append(data, length);
        return length;
    case MODE_AUDIO:
        break;
    }
    if (NET_BUFFER - in->fill < length && in->start > 0) {
        std::memmove(in->buffer, in->buffer + in->start, in->held());
        in->fill -= in->start;
        in->start = 0;
    }
    if (NET_BUFFER - in->fill < length) {
        in->paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    in->window_bytes += length;
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    if (in->icy_on) {
        in->fill += icy_take(&in->icy, bytes, length, in->buffer + in->fill, on_block, in);
    } else {
        std::memcpy(in->buffer + in->fill, bytes, length);
        in->fill += length;
    }
    return length;
}

void detach(net_input *in)
{
    if (in->attached)
        lib.multi_remove_handle(in->multi, in->easy);
    in->attached = false;
}

void note_done(net_input *in)
{
    int left = 0;
    while (CURLMsg *message = lib.multi_info_read(in->multi, &left)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == in->easy) {
            in->done = true;
            in->result = message->data.result;
        }
    }
}

// Runs the transfer without waiting, or waits up to `wait_ms` for it to
// move; the time waited counts toward the stall rule.
void pump(net_input *in, int wait_ms)
{
    if (in->done || !in->attached)
        return;
    int running = 0;
    lib.multi_perform(in->multi, &running);
    note_done(in);
    if (in->done || wait_ms <= 0)
        return;
    const double before = now_seconds();
    lib.multi_poll(in->multi, nullptr, 0, wait_ms, nullptr);
    in->waited += now_seconds() - before;
    lib.multi_perform(in->multi, &running);
    note_done(in);
}

// What ended a transfer that did not end well, in words.
std::string end_text(const net_input *in)
{
    switch (in->cause) {
    case CAUSE_HEAD_TOO_LONG:
        return _("the answer's header is too long");
    case CAUSE_HEAD_BAD:
        return _("the answer is not HTTP");
    case CAUSE_LIST_TOO_LONG:
        return _("the play list is too long");
    case CAUSE_NONE:
        break;
    }
    if (in->error_text[0])
        return in->error_text;
    return lib.easy_strerror(in->result);
}

// Runs the transfer until `ready` holds or the transfer ends, looking at
// the keys and the signals between waits. Returns 0, or NET_READ_STOP when
// a key or a signal ended the file. A stall ends the transfer with a
// message.
template <class Ready>
int wait_until(net_input *in, Ready ready)
{
    player *p = in->owner;
    for (;;) {
        pump(in, 0);
        if (ready() || in->done)
            return 0;
        if (player_interrupt) {
            in->stopped = true;
            return static_cast<int>(NET_READ_STOP);
        }
        if (p->play_flags & PLAY_KEYBOARD) {
            const double before = now_seconds();
            if (keyboard_filter(p, nullptr) != LYN_FLOW_PROCEED) {
                in->stopped = true;
                return static_cast<int>(NET_READ_STOP);
            }
            // A pause spent waiting for the next key is no stall.
            if (now_seconds() - before > 0.5) {
                in->waited = 0;
                in->window_bytes = 0;
            }
        }
        pump(in, NET_WAIT_MS);
        if (ready() || in->done)
            return 0;
        if (in->window_bytes >= NET_STALL_BYTES) {
            in->waited = 0;
            in->window_bytes = 0;
        } else if (in->waited >= in->stall_limit) {
            char text[128];
            if (in->window_bytes == 0)
                std::snprintf(text, sizeof text, _("no data for %g seconds"), in->stall_limit);
            else
                std::snprintf(text, sizeof text, _("the stream stalled: %lu bytes in %g seconds"),
                              in->window_bytes, in->stall_limit);
            fail(in, text);
            detach(in);
            in->done = true;
            return 0;
        }
    }
}

bool setup_transfer(net_input *in)
{
    CURL *e = in->easy;
    lib.easy_reset(e);
    bool ok = lib.easy_setopt(e, CURLOPT_URL, in->url.c_str()) == CURLE_OK;
#if LIBCURL_VERSION_NUM >= 0x075500
    ok = ok && lib.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
#else
    ok = ok && lib.easy_setopt(e, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS)) == CURLE_OK;
#endif
    ok = ok && lib.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, NET_CONNECT_SECONDS) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_USERAGENT, in->user_agent.c_str()) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_HTTPHEADER, in->request_fields) == CURLE_OK;
    // SHOUTcast servers answer "ICY 200 OK" in place of an HTTP status line.
    ok = ok && lib.easy_setopt(e, CURLOPT_HTTP200ALIASES, in->aliases) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
    // As for the curl tool: another file of certificate authorities.
    const char *authorities = std::getenv("CURL_CA_BUNDLE");
    if (authorities && *authorities)
        ok = ok && lib.easy_setopt(e, CURLOPT_CAINFO, authorities) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_ERRORBUFFER, in->error_text) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_HEADERDATA, in) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
    ok = ok && lib.easy_setopt(e, CURLOPT_WRITEDATA, in) == CURLE_OK;
    if (in->resume_from > 0)
        ok = ok && lib.easy_setopt(e, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(in->resume_from)) ==
                       CURLE_OK;
    return ok;
}

// Starts a transfer of in->url with a fresh head.
bool start_transfer(net_input *in)
{
    detach(in);
    in->head = http_head{};
    in->mode = MODE_HEAD;
    in->cause = CAUSE_NONE;
    in->done = false;
    in->result = CURLE_OK;
    in->error_text[0] = '\0';
    in->icy_on = false;
    in->paused = false;
    in->start = in->fill = 0;
    in->list.clear();
    if (!setup_transfer(in) || lib.multi_add_handle(in->multi, in->easy) != CURLM_OK) {
        fail(in, _("cannot set up the transfer"));
        return false;
    }
    in->attached = true;
    return true;
}

void release(net_input *in)
{
    if (!in)
        return;
    detach(in);
    if (in->easy)
        lib.easy_cleanup(in->easy);
    if (in->multi)
        lib.multi_cleanup(in->multi);
    lib.slist_free_all(in->request_fields);
    lib.slist_free_all(in->aliases);
    std::free(in->buffer);
    delete in;
}

net_input *new_input(player *p, const char *url)
{
    if (!curl_ready) {
        std::string why;
        if (!load_curl(&why)) {
            report_error("http", "%s: %s: %s", url, _("cannot load libcurl"), why.c_str());
            return nullptr;
        }
        if (lib.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            report_error("http", "%s: %s", url, _("cannot start libcurl"));
            return nullptr;
        }
        curl_ready = true;
    }
    auto *in = new (std::nothrow) net_input;
    if (!in) {
        report_error("http", "%s", _("not enough memory to allocate input buffer"));
        return nullptr;
    }
    in->owner = p;
    in->url = url;
    in->stall_limit = stall_seconds();
    // "trevo/0.2.0"
    in->user_agent = trevo_version;
    std::replace(in->user_agent.begin(), in->user_agent.end(), ' ', '/');
    in->buffer = static_cast<unsigned char *>(std::malloc(NET_BUFFER));
    in->multi = lib.multi_init();
    in->easy = lib.easy_init();
    in->request_fields = lib.slist_append(nullptr, "Icy-MetaData: 1");
    in->aliases = lib.slist_append(nullptr, "ICY 200 OK");
    if (!in->buffer || !in->multi || !in->easy || !in->request_fields || !in->aliases) {
        report_error("http", "%s", _("not enough memory to allocate input buffer"));
        release(in);
        return nullptr;
    }
    return in;
}

bool has_scheme(const std::string &url, const char *scheme)
{
    const size_t n = std::strlen(scheme);
    return url.size() > n && strncasecmp(url.c_str(), scheme, n) == 0;
}

}  // namespace

bool net_available() { return true; }

bool net_resolve(const std::string &base, const std::string &reference, std::string *url)
{
    std::string why;
    if (!load_curl(&why))
        return false;
    CURLU *handle = lib.url();
    if (!handle)
        return false;
    bool ok = lib.url_set(handle, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
              lib.url_set(handle, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK;
    char *text = nullptr;
    ok = ok && lib.url_get(handle, CURLUPART_URL, &text, 0) == CURLUE_OK && text;
    if (ok)
        *url = text;
    lib.free(text);
    lib.url_cleanup(handle);
    return ok;
}

int net_open(player *p, const char *name, std::string *list, std::string *base)
{
    net_input *in = new_input(p, name);
    if (!in)
        return -1;

    std::vector<std::string> visited{in->url};
    for (int redirects = 0;; ++redirects) {
        if (!start_transfer(in)) {
            release(in);
            return -1;
        }
        if (wait_until(in, [in] { return in->head.complete || in->cause != CAUSE_NONE; }) != 0) {
            release(in);
            return NET_OPEN_STOPPED;
        }
        if (!in->head.complete) {
            fail(in, end_text(in).c_str());
            release(in);
            return -1;
        }
        const int status = in->head.status;
        if (status >= 300 && status < 400 && status != 304 && !in->head.location.empty()) {
            std::string next;
            if (!net_resolve(in->url, in->head.location, &next) ||
                !(has_scheme(next, "http://") || has_scheme(next, "https://"))) {
                fail(in, _("redirected to an unusable location"));
                release(in);
                return -1;
            }
            if (std::find(visited.begin(), visited.end(), next) != visited.end()) {
                fail(in, _("redirect loop"));
                release(in);
                return -1;
            }
            if (redirects == NET_MAX_REDIRECTS) {
                char text[64];
                std::snprintf(text, sizeof text, _("more than %d redirects"), NET_MAX_REDIRECTS);
                fail(in, text);
                release(in);
                return -1;
            }
            visited.push_back(next);
            in->url = next;
            continue;
        }
        if (status < 200 || status >= 300) {
            char text[256];
            if (in->head.reason.empty())
                std::snprintf(text, sizeof text, "%d", status);
            else
                std::snprintf(text, sizeof text, "%d %s", status, in->head.reason.c_str());
            fail(in, text);
            release(in);
            return -1;
        }
        break;
    }

    if (in->mode == MODE_LIST) {
        if (wait_until(in, [] { return false; }) != 0) {
            release(in);
            return NET_OPEN_STOPPED;
        }
        if (in->failed || in->cause != CAUSE_NONE || in->result != CURLE_OK) {
            fail(in, end_text(in).c_str());
            release(in);
            return -1;
        }
        if (http_list_has_segments(in->list)) {
            fail(in, _("a segmented (HTTP Live Streaming) play list, which this program does not play"));
            release(in);
            return -1;
        }
        *list = std::move(in->list);
        *base = in->url;
        release(in);
        return NET_OPEN_LIST;
    }

    if (in->kind == BODY_SNIFF) {
        if (wait_until(in, [in] { return in->held() >= NET_SNIFF_BYTES; }) != 0) {
            release(in);
            return NET_OPEN_STOPPED;
        }
        if (in->failed) {
            release(in);
            return -1;
        }
        if (!http_sniff_mpeg(in->buffer + in->start, in->held())) {
            report_error(nullptr, "%s: %s", name, _("not an MPEG audio stream"));
            release(in);
            return -1;
        }
    }

    if (in->head.has_metaint && !in->icy_on && p->message_level >= -1) {
        char text[128];
        std::snprintf(text, sizeof text,
                      _("icy-metaint \"%.40s\" is no usable interval: the metadata stays in the audio"),
                      in->head.metaint.c_str());
        report_error("http", "%s: %s", in->url.c_str(), text);
    }
    p->net = in;
    return 0;
}

void net_show_header(player *p)
{
    net_input *in = p->net;
    if (!in)
        return;
    // In-stream tags are read as the decoder meets them; the byte count of
    // a file (not of a live stream) gives its estimated length.
    p->play_flags |= PLAY_STREAM_TAGS;
    if (in->head.content_length > 0 && !in->icy_on && in->head.status == 200)
        p->play_stats.file_bytes = static_cast<unsigned long>(in->head.content_length);
    if (p->message_level < 0 && !(p->play_flags & PLAY_TAGS_ONLY))
        return;
    const struct {
        const std::string &value;
        const char *label;
    } rows[] = {
        {in->head.icy_name, N_("Station")},
        {in->head.icy_genre, N_("Genre")},
        {in->head.icy_url, N_("URL")},
    };
    for (const auto &row : rows)
        if (!row.value.empty())
            print_labelled(_(row.label), "%s", icy_terminal_text(row.value).c_str());
    if (!in->head.icy_br.empty())
        print_labelled(_("Bit Rate"), _("%s kbit/s"), icy_terminal_text(in->head.icy_br, 16).c_str());
}

ssize_t net_read(player *p, unsigned char *buffer, size_t room)
{
    net_input *in = p->net;
    if (!in)
        return 0;
    if (in->stopped)
        return NET_READ_STOP;
    if (in->held() == 0 && wait_until(in, [in] { return in->held() > 0; }) != 0)
        return NET_READ_STOP;
    if (in->held() == 0) {
        show_titles(in, true);
        if (in->done && (in->result != CURLE_OK || in->cause != CAUSE_NONE))
            fail(in, end_text(in).c_str());
        return 0;
    }
    const size_t n = std::min(room, in->held());
    std::memcpy(buffer, in->buffer + in->start, n);
    in->start += n;
    in->audio_out += n;
    show_titles(in, false);
    if (in->start == in->fill)
        in->start = in->fill = 0;
    if (in->paused && !in->done && NET_BUFFER - in->held() >= NET_RESUME_ROOM) {
        if (in->start > 0) {
            std::memmove(in->buffer, in->buffer + in->start, in->held());
            in->fill -= in->start;
            in->start = 0;
        }
        in->paused = false;
        lib.easy_pause(in->easy, CURLPAUSE_CONT);
    }
    return static_cast<ssize_t>(n);
}

namespace {

// Reads and drops `count` bytes. Returns 0, or NET_READ_STOP.
int drop_bytes(player *p, net_input *in, unsigned long long count)
{
    unsigned char scrap[4096];
    while (count > 0) {
        const ssize_t got = net_read(p, scrap, count < sizeof scrap ? size_t(count) : sizeof scrap);
        if (got == NET_READ_STOP)
            return static_cast<int>(NET_READ_STOP);
        if (got == 0)
            return in->failed ? static_cast<int>(NET_READ_STOP) : 0;
        count -= static_cast<unsigned long long>(got);
    }
    return 0;
}

}  // namespace

bool net_can_seek_back(const player *p)
{
    // A file, whose length the server stated; a live stream (ICY, or no
    // length) would answer with what it sends now.
    const net_input *in = p->net;
    return in && !in->icy_on && in->head.content_length > 0 && !in->failed;
}

int net_seek(player *p, unsigned long long offset)
{
    net_input *in = p->net;
    if (!in)
        return -1;
    if (in->failed)
        return -2;
    if (offset >= in->audio_out) {
        if (in->stopped)
            return -2;
        // Forward: from what is held, else by reading on.
        const unsigned long long ahead = offset - in->audio_out;
        if (ahead <= in->held()) {
            in->start += static_cast<size_t>(ahead);
            in->audio_out = offset;
            return 0;
        }
        return drop_bytes(p, in, ahead) == 0 ? 0 : -2;
    }
    if (!net_can_seek_back(p))
        return -1;

    // Back: the same URL again, from the byte wanted where the server takes
    // ranges, else from the start, read on to there.
    in->resume_from = in->head.accept_ranges ? offset : 0;
    // A key that asked for this (while the player waited) is done with.
    in->stopped = false;
    in->titles.clear();
    const bool started = start_transfer(in);
    in->resume_from = 0;
    if (!started)
        return -2;
    if (wait_until(in, [in] { return in->head.complete || in->cause != CAUSE_NONE; }) != 0)
        return -2;
    if (!in->head.complete || (in->head.status != 200 && in->head.status != 206)) {
        fail(in, in->head.complete ? _("the server refused to send the file again") : end_text(in).c_str());
        detach(in);
        in->done = true;
        return -2;
    }
    in->audio_out = 0;
    if (in->head.status == 206) {
        in->audio_out = offset;
        return 0;
    }
    return drop_bytes(p, in, offset) == 0 ? 0 : -2;
}

void net_at_end(player *p, const unsigned char *tail, size_t length)
{
    net_input *in = p->net;
    if (!in || in->failed || in->at_end_seen || length < 2 || tail[0] != 0xFF || (tail[1] & 0xE0) != 0xE0)
        return;
    in->at_end_seen = true;
    if (p->message_level >= -1)
        report_error("http", "%s: %s", in->url.c_str(), _("the stream ended in the middle of a frame"));
}

int net_close(player *p)
{
    net_input *in = p->net;
    if (!in)
        return 0;
    const bool failed = in->failed;
    release(in);
    p->net = nullptr;
    return failed ? -1 : 0;
}

void net_finish()
{
    if (curl_ready)
        lib.global_cleanup();
    curl_ready = false;
}
