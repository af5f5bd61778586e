// The network tests' server (tests/net/server.py) started and stopped by a
// test group: python3 on 127.0.0.1 at a port of the system's choosing,
// serving the files of a temporary folder, logging each request's head.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace trevo_test {

class NetServer {
public:
    // Starts the server on the files of `root`; with `cert` and `key`, it
    // speaks TLS. ok() tells whether it came up.
    NetServer(const std::string &root, const std::string &log, const std::string &cert = "",
              const std::string &key = "")
        : log_(log)
    {
        int in[2], out[2];
        if (pipe(in) != 0)
            return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        std::vector<std::string> args = {"python3",    std::string(TREVO_SOURCE_DIR) + "/tests/net/server.py",
                                         "--root",     root,
                                         "--log",      log,
                                         "--lifetime", "120"};
        if (!cert.empty()) {
            args.insert(args.end(), {"--cert", cert, "--key", key});
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("python3", argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        control_ = in[1];
        // The first line is the port; ten seconds at most.
        std::string line;
        struct pollfd pfd = {out[0], POLLIN, 0};
        for (int i = 0; i < 100 && line.find('\n') == std::string::npos; ++i) {
            if (poll(&pfd, 1, 100) <= 0)
                continue;
            char c[64];
            ssize_t n = read(out[0], c, sizeof c);
            if (n <= 0)
                break;
            line.append(c, size_t(n));
        }
        close(out[0]);
        port_ = std::atoi(line.c_str());
    }

    ~NetServer()
    {
        if (control_ >= 0)
            close(control_);  // the server ends when its standard input closes
        if (pid_ > 0) {
            int status;
            for (int i = 0; i < 300; ++i) {
                if (waitpid(pid_, &status, WNOHANG) == pid_)
                    return;
                usleep(10000);
            }
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }

    NetServer(const NetServer &) = delete;
    NetServer &operator=(const NetServer &) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string &path, const std::string &scheme = "http") const
    {
        return scheme + "://127.0.0.1:" + std::to_string(port_) + "/" + path;
    }
    // The heads of the requests so far, one JSON object a line.
    std::string requests() const { return read_file(log_); }

private:
    std::string log_;
    pid_t pid_ = -1;
    int control_ = -1;
    int port_ = 0;
};

// The environment of every network run: no proxy from the caller's
// environment, so that the tests stay on 127.0.0.1.
inline std::string net_env(const std::string &more = "")
{
    std::string env =
        "env -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u ALL_PROXY -u all_proxy "
        "-u no_proxy -u NO_PROXY -u CURL_CA_BUNDLE";
    return more.empty() ? env : env + " " + more;
}

}  // namespace trevo_test
