// Helpers shared by the test programs: locating the committed test data,
// running the built program and external tools, temporary files.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace trevo_test {

inline bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The conformance vectors (NAME.bit, NAME.pcm, vectors.tsv) and the
// standard's tables, committed under tests/vectors/.
inline std::string vectors_dir() { return std::string(TREVO_SOURCE_DIR) + "/tests/vectors"; }

inline std::string vector_path(const std::string &file) { return vectors_dir() + "/" + file; }

// The older name of the same lookup: "conformance/NAME.bit" and
// "iso-tables/..." as they were laid out in the shared data folder.
inline std::string shared_path(const std::string &rel)
{
    const std::string conformance = "conformance";
    if (rel == conformance)
        return vectors_dir();
    if (rel.compare(0, conformance.size() + 1, conformance + "/") == 0)
        return vector_path(rel.substr(conformance.size() + 1));
    return vector_path(rel);
}

// Test data belongs to the tree: a missing file is a failure.
#define REQUIRE_TEST_DATA(path)                                                                              \
    do {                                                                                                     \
        const std::string required_ = (path);                                                                \
        ASSERT_TRUE(::trevo_test::file_exists(required_)) << "test data missing: " << required_;             \
    } while (0)

// The older name, taking a path relative to the data folder as
// shared_path() does; it fails (no longer skips) when the file is missing.
#define SKIP_WITHOUT_SHARED(rel) REQUIRE_TEST_DATA(::trevo_test::shared_path(rel))

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Quotes one argument for /bin/sh.
inline std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

inline bool have_tool(const std::string &name)
{
    std::string cmd = "command -v " + shell_quote(name) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

#define SKIP_WITHOUT_TOOL(name)                                                                              \
    do {                                                                                                     \
        if (!::trevo_test::have_tool(name))                                                                  \
            GTEST_SKIP() << "tool not installed: " << (name);                                                \
    } while (0)

// A fresh temporary directory, removed when the object goes away.
class TempDir {
public:
    TempDir()
    {
        char tmpl[] = "/tmp/trevo-test-XXXXXX";
        const char *d = ::mkdtemp(tmpl);
        path_ = d ? d : "/tmp";
    }
    ~TempDir()
    {
        std::string cmd = "rm -rf " + shell_quote(path_);
        (void)std::system(cmd.c_str());
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct RunResult {
    int status = -1;  // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// Runs a shell command line; standard output and error are captured.
// `input` names a file for standard input (default /dev/null).
inline RunResult run_shell(const std::string &command, const std::string &input = "/dev/null")
{
    TempDir tmp;
    std::string cmd = "(" + command + ") <" + shell_quote(input) + " >" + shell_quote(tmp.file("out")) +
                      " 2>" + shell_quote(tmp.file("err"));
    int rc = std::system(cmd.c_str());
    RunResult r;
    if (rc != -1 && WIFEXITED(rc))
        r.status = WEXITSTATUS(rc);
    else if (rc != -1 && WIFSIGNALED(rc))
        r.status = 128 + WTERMSIG(rc);
    r.out = read_file(tmp.file("out"));
    r.err = read_file(tmp.file("err"));
    return r;
}

// Runs the built trevo with the given arguments.
inline RunResult run_trevo(const std::vector<std::string> &args, const std::string &input = "/dev/null",
                           const std::string &env = "")
{
    std::string cmd = env.empty() ? "" : env + " ";
    cmd += shell_quote(TREVO_BINARY);
    for (const auto &a : args)
        cmd += " " + shell_quote(a);
    return run_shell(cmd, input);
}

}  // namespace trevo_test
