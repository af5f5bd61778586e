// Helpers shared by the test programs: locating the shared test data,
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

// Folder of the conformance vectors and standard tables: $TREVO_SHARED, or
// ../shared beside the source tree.
inline std::string shared_dir()
{
    if (const char *env = std::getenv("TREVO_SHARED"))
        return env;
    return std::string(TREVO_SOURCE_DIR) + "/../shared";
}

inline bool file_exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

inline std::string shared_path(const std::string &rel) { return shared_dir() + "/" + rel; }

#define SKIP_WITHOUT_SHARED(rel)                                                                             \
    do {                                                                                                     \
        if (!::trevo_test::file_exists(::trevo_test::shared_path(rel)))                                      \
            GTEST_SKIP() << "shared test data not found: " << ::trevo_test::shared_path(rel);                \
    } while (0)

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
