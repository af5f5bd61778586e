// The program reading URLs from the test server: files served in every
// way a server may send them decode to the bytes the same file gives
// locally (with -s, -t and gapless trimming too), ICY metadata leaves the
// audio and shows its titles in order, errors and bad servers give their
// messages and exit statuses, what arrived before a failure is played, the
// request names the program and asks for metadata, a proxy from the
// environment is used, and the keys act while the server is silent.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "cli/pty_run.h"
#include "net_server.h"
#include "src/net/net.h"
#include "src/player.h"
#include "support.h"

using namespace trevo_test;

namespace {

const std::string sample_path = std::string(TREVO_SOURCE_DIR) + "/demo/sample.mp3";

// The served folder and its server, shared by a group of tests.
struct Served {
    TempDir dir;
    std::unique_ptr<NetServer> server;
};

Served *served = nullptr;

void start_server()
{
    served = new Served;
    const std::string &root = served->dir.path();
    const std::string sample = read_file(sample_path);
    write_file(root + "/sample.mp3", sample);
    // The first bytes alone, as a server that stops early leaves them.
    for (size_t cut : {20000u, 30000u, 30001u})
        write_file(root + "/first" + std::to_string(cut) + ".mp3", sample.substr(0, cut));
    make_tag_files(root);
    std::string text;
    for (int i = 0; i < 200; ++i)
        text += "Line " + std::to_string(i) + " of a page of plain text\n";
    write_file(root + "/page.txt", text);
    write_file(root + "/radio", "#EXTM3U\n#EXTINF:3,Station One\n/file/sample.mp3\n/nolength/sample.mp3\n");
    write_file(root + "/local.m3u", "file:///etc/passwd\nsample.mp3\n");
    write_file(root + "/self.m3u", "self.m3u\nsample.mp3\n");
    write_file(root + "/list.m3u", "#EXTM3U\n#EXTINF:3,One\nsample.mp3\n#EXTINF:3,Two\n/file/sample.mp3\n");
    write_file(root + "/list.pls", "[playlist]\nNumberOfEntries=2\nFile1=sample.mp3\nTitle1=One\n"
                                   "File2=../file/sample.mp3\n");
    served->server = std::make_unique<NetServer>(root, served->dir.file("requests.log"));
}

void stop_server()
{
    delete served;
    served = nullptr;
}

std::string url(const std::string &path) { return served->server->url(path); }

struct Decoded {
    RunResult run;
    std::string raw;
};

// Decodes `input` to raw PCM with the given options.
Decoded decode(const std::string &input, std::vector<std::string> options = {}, const std::string &env = "")
{
    TempDir out;
    options.insert(options.end(), {"-o", "raw:" + out.file("out.raw"), input});
    Decoded d;
    d.run = run_trevo(options, "/dev/null", net_env(env));
    d.raw = read_file(out.file("out.raw"));
    return d;
}

// Lines of standard error that contain `text`, in order.
std::vector<std::string> lines_with(const std::string &err, const std::string &text)
{
    std::vector<std::string> found;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// In a child about to run the program: no proxy from the caller's
// environment.
void clear_proxies()
{
    for (const char *v : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        unsetenv(v);
}

class NetGroup : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        clear_proxies();
        start_server();
    }
    static void TearDownTestSuite() { stop_server(); }
    void SetUp() override
    {
        if (!net_available())
            GTEST_SKIP() << "this build has no network input (TREVO_CURL=off or no libcurl4-openssl-dev)";
        ASSERT_TRUE(served->server->ok()) << "the test server did not start";
    }
};

using NetFiles = NetGroup;

// Every way of serving the file gives the local file's bytes, with the
// options that cut and trim.
TEST_F(NetFiles, DecodeAsTheLocalFile)
{
    const char *paths[] = {
        "file/sample.mp3",
        "noranges/sample.mp3",
        "nolength/sample.mp3",
        "chunked/sample.mp3",
        "typed/application/octet-stream/sample.mp3",
        "typed/text/plain/sample.mp3",
        "redirect/3/sample.mp3",
        "icy/sample.mp3?metaint=8192&titles=One|Two|Three&every=2",
        "icy/sample.mp3?metaint=1000&status=http",
        "meta255/sample.mp3",
    };
    const std::vector<std::vector<std::string>> option_sets = {
        {}, {"--gapless"}, {"-s", "0.5", "-t", "1.2"}, {"--gapless", "-s", "1/3", "-t", "0.75"}};
    for (const auto &options : option_sets) {
        const Decoded local = decode(sample_path, options);
        ASSERT_EQ(local.run.status, 0) << local.run.err;
        ASSERT_GT(local.raw.size(), 10000u);
        for (const char *path : paths) {
            const Decoded net = decode(url(path), options);
            SCOPED_TRACE(path);
            EXPECT_EQ(net.run.status, 0) << net.run.err;
            EXPECT_TRUE(net.raw == local.raw)
                << net.raw.size() << " bytes against " << local.raw.size() << "\n"
                << net.run.err;
        }
    }
}

// A tagged file: the tags shown as for the local file, the audio the same.
TEST_F(NetFiles, TagsAsForTheLocalFile)
{
    for (const char *name : {"v24-utf8.mp3", "v23-utf16.mp3", "v24-latin1.mp3"}) {
        SCOPED_TRACE(name);
        const Decoded local = decode(served->dir.file(name));
        const Decoded net = decode(url(std::string("file/") + name));
        ASSERT_EQ(local.run.status, 0) << local.run.err;
        EXPECT_EQ(net.run.status, 0) << net.run.err;
        EXPECT_TRUE(net.raw == local.raw);
        const auto titles = lines_with(local.run.err, "Title:");
        ASSERT_FALSE(titles.empty()) << local.run.err;
        EXPECT_EQ(lines_with(net.run.err, "Title:"), titles) << net.run.err;
    }
}

// Three title changes, each shown once and in order, the station's fields
// in the header; the audio is that of the file without the blocks.
TEST_F(NetFiles, IcyTitlesInOrder)
{
    const Decoded net = decode(url("icy/sample.mp3?metaint=8192&titles=First|Second%20one|Third&every=2"));
    ASSERT_EQ(net.run.status, 0) << net.run.err;
    const auto titles = lines_with(net.run.err, "ICY-Title:");
    EXPECT_EQ(titles,
              (std::vector<std::string>{"ICY-Title: First", "ICY-Title: Second one", "ICY-Title: Third"}))
        << net.run.err;
    EXPECT_EQ(lines_with(net.run.err, "Station: Test Radio").size(), 1u) << net.run.err;
    EXPECT_EQ(lines_with(net.run.err, "Genre: Test").size(), 1u);
    EXPECT_EQ(lines_with(net.run.err, "URL: http://radio.invalid/").size(), 1u);
    EXPECT_EQ(lines_with(net.run.err, "Bit Rate: 128 kbit/s").size(), 1u);
    EXPECT_TRUE(net.raw == decode(sample_path).raw);
}

// Control characters, bidirectional overrides and Latin-1 in a title reach
// the terminal as they do from a tag.
TEST_F(NetFiles, IcyTitlesAreCleaned)
{
    const Decoded net =
        decode(url("icy/sample.mp3?metaint=8192&titles=A%1B%5B2Jb%E2%80%AEc|Caf%E9"), {}, "LC_ALL=C.UTF-8");
    ASSERT_EQ(net.run.status, 0) << net.run.err;
    const auto titles = lines_with(net.run.err, "ICY-Title:");
    EXPECT_EQ(titles, (std::vector<std::string>{"ICY-Title: A\xEF\xBF\xBD[2Jb\xEF\xBF\xBD"
                                                "c",
                                                "ICY-Title: Caf\xC3\xA9"}))
        << net.run.err;
}

// The request names the program and asks for ICY metadata; a proxy named
// in the environment is used for a host that only it knows.
TEST_F(NetFiles, RequestAndProxy)
{
    const Decoded direct = decode(url("file/sample.mp3"));
    ASSERT_EQ(direct.run.status, 0) << direct.run.err;
    const std::string log = served->server->requests();
    EXPECT_NE(log.find("\"user-agent\": \"trevo/"), std::string::npos) << log;
    EXPECT_NE(log.find("\"icy-metadata\": \"1\""), std::string::npos) << log;

    const std::string proxy = "http_proxy=http://127.0.0.1:" + std::to_string(served->server->port());
    const Decoded proxied = decode("http://radio.invalid/file/sample.mp3", {}, proxy);
    EXPECT_EQ(proxied.run.status, 0) << proxied.run.err;
    EXPECT_TRUE(proxied.raw == direct.raw);
    EXPECT_NE(served->server->requests().find("\"proxy_host\": \"radio.invalid\""), std::string::npos);
}

// Lists served over HTTP, by type or by the name's extension: their
// entries, relative to the list's URL, played in order with their titles;
// a list naming itself is reported once and not followed.
TEST_F(NetFiles, PlayLists)
{
    const std::string once = decode(sample_path).raw;
    // Dither runs on from one file to the next: the local pair to compare.
    const std::string twice = decode(sample_path, {sample_path}).raw;
    const struct {
        std::string input;
        const char *title;
    } cases[] = {
        {url("list/list.m3u"), "Title: Two"},
        {url("list/list.pls"), "Title: One"},
        {url("typed/text/plain/list.m3u"), "Title: Two"},
        {url("listtyped/audio/x-mpegurl/radio"), "Title: Station One"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.input);
        const Decoded net = decode(c.input);
        EXPECT_EQ(net.run.status, 0) << net.run.err;
        EXPECT_TRUE(net.raw == twice) << net.raw.size() << "\n" << net.run.err;
        EXPECT_EQ(lines_with(net.run.err, c.title).size(), 1u) << net.run.err;
    }

    const Decoded self = decode(url("list/self.m3u"));
    EXPECT_EQ(self.run.status, 4);
    EXPECT_EQ(lines_with(self.run.err, "names itself").size(), 1u) << self.run.err;
    EXPECT_TRUE(self.raw == once) << self.run.err;

    const Decoded local = decode(url("list/local.m3u"));
    EXPECT_EQ(local.run.status, 4);
    EXPECT_EQ(lines_with(local.run.err, "/etc/passwd: a local file named by a list from the network; skipped")
                  .size(),
              1u)
        << local.run.err;
    EXPECT_TRUE(local.raw == once) << local.run.err;

    TempDir out;
    const RunResult option =
        run_trevo({"-o", "raw:" + out.file("o.raw"), "-@", url("list/list.pls")}, "/dev/null", net_env());
    EXPECT_EQ(option.status, 0) << option.err;
    EXPECT_TRUE(read_file(out.file("o.raw")) == twice);
}

// Moving within a stream, as the seeking keys do: forward by reading on;
// back in a file by a range request where the server takes ranges, else
// from the start and reading on; refused in a live stream (no length, or
// ICY). The bytes that follow are the file's from there.
TEST_F(NetFiles, SeekInAStream)
{
    const std::string sample = read_file(sample_path);
    auto read_some = [](player *p, size_t n) {
        std::string got;
        unsigned char buffer[4096];
        while (got.size() < n) {
            const ssize_t k = net_read(p, buffer, std::min(sizeof buffer, n - got.size()));
            if (k <= 0)
                break;
            got.append(reinterpret_cast<const char *>(buffer), size_t(k));
        }
        return got;
    };
    const struct {
        const char *path;
        bool back;
    } cases[] = {{"file/sample.mp3", true},
                 {"noranges/sample.mp3", true},
                 {"nolength/sample.mp3", false},
                 {"icy/sample.mp3?metaint=1000&titles=A|B", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        player p;
        player_init(&p);
        p.message_level = -2;
        std::string list, base;
        ASSERT_EQ(net_open(&p, url(c.path).c_str(), &list, &base), 0);
        ASSERT_NE(p.net, nullptr);
        EXPECT_EQ(read_some(&p, 5000), sample.substr(0, 5000));
        EXPECT_EQ(net_can_seek_back(&p), c.back);
        // Forward, within what is held and beyond it.
        EXPECT_EQ(net_seek(&p, 6000), 0);
        EXPECT_EQ(read_some(&p, 1000), sample.substr(6000, 1000));
        EXPECT_EQ(net_seek(&p, 30000), 0);
        EXPECT_EQ(read_some(&p, 1000), sample.substr(30000, 1000));
        // Back.
        EXPECT_EQ(net_seek(&p, 1234), c.back ? 0 : -1);
        EXPECT_EQ(read_some(&p, 2000), c.back ? sample.substr(1234, 2000) : sample.substr(31000, 2000));
        EXPECT_EQ(net_close(&p), 0);
        player_finish(&p);
    }
    EXPECT_NE(served->server->requests().find("\"range\": \"bytes=1234-\""), std::string::npos);
}

// An interrupting signal while the server is silent ends the program by
// that signal, as it does while decoding.
TEST_F(NetFiles, SignalWhileTheServerIsSilent)
{
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGTERM, SIG_DFL);
        clear_proxies();
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 2);
        const std::string target = url("silent");
        execl(TREVO_BINARY, TREVO_BINARY, "-o", "null", target.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    usleep(300000);
    kill(pid, SIGTERM);
    int status = 0;
    bool ended = false;
    for (int i = 0; i < 500 && !ended; ++i) {
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended)
            usleep(10000);
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
}

// The seeking keys on a URL: back in a file reads it again from its start
// (a new request), refused in a live stream.
TEST_F(NetFiles, SeekingKeys)
{
    TempDir out;
    const std::string raw = out.file("o.raw");
    {
        PtyRun run({"-v", "-d", "-o", "raw:" + raw, "--tty-control", url("pause/16000/sample.mp3")}, 120);
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.read_for(5000, " Layer III,")) << run.screen;
        run.type(",");
        EXPECT_EQ(run.wait(), 0) << run.screen;
    }
    const std::string full = decode(sample_path, {"-d"}).raw;
    const std::string got = read_file(raw);
    ASSERT_GT(got.size(), full.size());
    EXPECT_TRUE(got.compare(got.size() - full.size(), full.size(), full) == 0);
    const std::string log = served->server->requests();
    size_t requests = 0;
    for (size_t at = log.find("/pause/16000/sample.mp3"); at != std::string::npos;
         at = log.find("/pause/16000/sample.mp3", at + 1))
        ++requests;
    EXPECT_EQ(requests, 2u) << log;

    PtyRun live({"-v", "-o", "null", "--tty-control", url("icy/sample.mp3?metaint=16384&titles=A&hold=1")},
                120);
    ASSERT_TRUE(live.started());
    ASSERT_TRUE(live.read_for(5000, " Layer III,")) << live.screen;
    live.type(",");
    EXPECT_EQ(live.wait(), 0) << live.screen;
    EXPECT_NE(live.screen.find("cannot seek back in a live stream"), std::string::npos) << live.screen;
}

using NetErrors = NetGroup;

// Answers that are not audio: the message, exit status 4, nothing decoded.
TEST_F(NetErrors, RefusedAnswers)
{
    const struct {
        const char *path, *message;
    } cases[] = {
        {"status/404", "404 Not Found"},
        {"status/500", "500 Internal Server Error"},
        {"html", "not an MPEG audio stream"},
        {"typed/text/plain/page.txt", "not an MPEG audio stream"},
        {"loop/a", "redirect loop"},
        {"redirect/9/sample.mp3", "more than 8 redirects"},
        {"redirect/8/missing.mp3", "404 Not Found"},
        {"endless", "header is too long"},
        {"silent", "no data for 1 seconds"},
        {"slowhead", "the stream stalled: 43 bytes in 1 seconds"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Decoded net = decode(url(c.path), {}, "TREVO_NET_STALL=1");
        EXPECT_EQ(net.run.status, 4) << net.run.err;
        EXPECT_NE(net.run.err.find(c.message), std::string::npos) << net.run.err;
        EXPECT_EQ(net.run.err.find("frames decoded"), std::string::npos) << net.run.err;
        EXPECT_TRUE(net.raw.empty());
    }
    const Decoded missing = decode(url("status/404"));
    EXPECT_NE(missing.run.err.find("http: " + url("status/404") + ": 404 Not Found\n"), std::string::npos)
        << missing.run.err;
}

// Servers that stop, stall, trickle or lie: what arrived is played (the
// bytes of decoding what arrived as a file), with a clear message.
TEST_F(NetErrors, BadServersPlayWhatArrived)
{
    const struct {
        const char *path, *arrived, *message;
        int status;
    } cases[] = {
        {"cut/30001/sample.mp3", "first30001.mp3", "ended in the middle of a frame", 0},
        {"cut/30001/sample.mp3?length=1", "first30001.mp3", "transfer closed with 18899 bytes remaining", 4},
        {"stall/20000/sample.mp3", "first20000.mp3", "no data for 1 seconds", 4},
        {"meta255/sample.mp3", "sample.mp3", "unreadable ICY metadata ignored", 0},
        {"metaint/0/sample.mp3", "sample.mp3", "icy-metaint \"0\" is no usable interval", 0},
        {"metaint/12ab/sample.mp3", "sample.mp3", "icy-metaint \"12ab\" is no usable interval", 0},
        {"metaint/99999999999/sample.mp3", "sample.mp3", "icy-metaint \"99999999999\" is no usable interval",
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Decoded net = decode(url(c.path), {}, "TREVO_NET_STALL=1");
        EXPECT_EQ(net.run.status, c.status) << net.run.err;
        EXPECT_NE(net.run.err.find(c.message), std::string::npos) << net.run.err;
        const Decoded local = decode(served->dir.file(c.arrived));
        EXPECT_GT(local.raw.size(), 0u);
        EXPECT_TRUE(net.raw == local.raw) << net.raw.size() << " bytes against " << local.raw.size();
    }
}

// One byte at a time after the first 20000: the stall rule counts bytes,
// so a trickle ends too; the frames that arrived whole are played.
TEST_F(NetErrors, TrickleEnds)
{
    const Decoded net = decode(url("trickle/20000/sample.mp3"), {}, "TREVO_NET_STALL=1");
    EXPECT_EQ(net.run.status, 4) << net.run.err;
    EXPECT_NE(net.run.err.find("the stream stalled"), std::string::npos) << net.run.err;
    EXPECT_TRUE(net.raw == decode(served->dir.file("first20000.mp3")).raw);
}

// No server at all: libcurl's words, status 4; the list goes on.
TEST_F(NetErrors, NoServerAndTheListGoesOn)
{
    const Decoded net = decode("http://127.0.0.1:1/x.mp3");
    EXPECT_EQ(net.run.status, 4);
    EXPECT_NE(net.run.err.find("http: http://127.0.0.1:1/x.mp3: "), std::string::npos) << net.run.err;

    TempDir out;
    const RunResult both =
        run_trevo({"-o", "raw:" + out.file("o.raw"), url("status/404"), url("file/sample.mp3")}, "/dev/null",
                  net_env());
    EXPECT_EQ(both.status, 4);
    EXPECT_TRUE(read_file(out.file("o.raw")) == decode(sample_path).raw) << both.err;
}

// The keys on a terminal while the server sends nothing: "q" quits, "f"
// goes on to the next entry, long before the stall rule would end it.
TEST_F(NetFiles, KeysWhileTheServerIsSilent)
{
    for (const char key : {'q', 'f'}) {
        SCOPED_TRACE(std::string(1, key));
        TempDir out;
        int master = -1;
        const std::string raw = out.file("o.raw");
        const std::vector<std::string> args = {TREVO_BINARY, "--tty-control", "-o",
                                               "raw:" + raw, url("silent"),   url("file/sample.mp3")};
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            clear_proxies();
            setenv("TREVO_NET_STALL", "30", 1);
            std::vector<char *> argv;
            for (const auto &a : args)
                argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            execv(TREVO_BINARY, argv.data());
            _exit(127);
        }
        // Wait for the banner, so that the terminal is set up, then a while
        // for the request to be waiting on the silent server.
        std::string seen;
        for (int i = 0; i < 500 && seen.find("Copyright") == std::string::npos; ++i) {
            struct pollfd pfd = {master, POLLIN, 0};
            if (poll(&pfd, 1, 10) > 0) {
                char buf[256];
                ssize_t n = read(master, buf, sizeof buf);
                if (n > 0)
                    seen.append(buf, size_t(n));
            }
        }
        usleep(300000);
        ASSERT_EQ(write(master, &key, 1), 1);
        int status = -1;
        bool ended = false;
        // Ten seconds at most; once the terminal is closed, poll returns at
        // once, so each turn waits its 10 ms.
        for (int i = 0; i < 1000 && !ended; ++i) {
            struct pollfd pfd = {master, POLLIN, 0};
            ssize_t n = 0;
            if (poll(&pfd, 1, 10) > 0) {
                char buf[256];
                n = read(master, buf, sizeof buf);
                if (n > 0)
                    seen.append(buf, size_t(n));
            }
            if (n <= 0)
                usleep(10000);
            ended = waitpid(pid, &status, WNOHANG) == pid;
        }
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        close(master);
        EXPECT_TRUE(ended) << "the key did not end the wait: " << seen;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
        // "f" plays the next entry; "q" nothing more.
        EXPECT_EQ(read_file(raw).empty(), key == 'q') << seen;
        if (key == 'f') {
            EXPECT_TRUE(read_file(raw) == decode(sample_path).raw);
        }
    }
}

}  // namespace

namespace {

// A build without libcurl refuses a URL before the run, as a bad argument.
TEST(NetBuild, UrlsRefusedWithoutNetworkInput)
{
    if (net_available())
        GTEST_SKIP() << "this build has network input";
    TempDir out;
    const RunResult r =
        run_trevo({"-o", "raw:" + out.file("o.raw"), sample_path, "http://127.0.0.1:1/x.mp3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("http://127.0.0.1:1/x.mp3: this build has no network input"), std::string::npos)
        << r.err;
}

// HTTPS with a certificate made here for 127.0.0.1: accepted when
// CURL_CA_BUNDLE names it, refused by the system's authorities and by
// another certificate, never read unverified.
TEST(PeerHttps, CertificatesAreVerified)
{
    if (!net_available())
        GTEST_SKIP() << "this build has no network input (TREVO_CURL=off or no libcurl4-openssl-dev)";
    SKIP_WITHOUT_TOOL("openssl");
    TempDir dir;
    for (const char *name : {"good", "other"}) {
        const RunResult made =
            run_shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                      "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                      shell_quote(dir.file(std::string(name) + ".key")) + " -out " +
                      shell_quote(dir.file(std::string(name) + ".pem")));
        ASSERT_EQ(made.status, 0) << made.err;
    }
    write_file(dir.file("sample.mp3"), read_file(sample_path));
    NetServer server(dir.path(), dir.file("requests.log"), dir.file("good.pem"), dir.file("good.key"));
    ASSERT_TRUE(server.ok()) << "the test server did not start";

    const std::string local = decode(sample_path).raw;
    const std::string good = "CURL_CA_BUNDLE=" + shell_quote(dir.file("good.pem"));
    for (const char *path : {"file/sample.mp3", "icy/sample.mp3?metaint=8192&titles=Secure"}) {
        SCOPED_TRACE(path);
        const Decoded net = decode(server.url(path, "https"), {}, good);
        EXPECT_EQ(net.run.status, 0) << net.run.err;
        EXPECT_TRUE(net.raw == local) << net.run.err;
    }
    for (const std::string &env : {std::string(), "CURL_CA_BUNDLE=" + shell_quote(dir.file("other.pem"))}) {
        SCOPED_TRACE(env);
        const Decoded refused = decode(server.url("file/sample.mp3", "https"), {}, env);
        EXPECT_EQ(refused.run.status, 4) << refused.run.err;
        EXPECT_NE(refused.run.err.find("certificate"), std::string::npos) << refused.run.err;
        EXPECT_TRUE(refused.raw.empty());
    }
}

}  // namespace
