/*
 * Starts a helper script under python3 as a child process that serves the files under a temporary
 * root folder and writes request paths to a log file, then learns the server's port from the first
 * line the child prints. The constructor blocks until that line arrives, and the destructor sends
 * SIGTERM and reaps the child. put() writes files for the server to serve, requests() reads the
 * log back, and deadAddress() yields a loopback URL with no listener.
 */
#pragma once

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"

namespace km::test {

// A real HTTP server on 127.0.0.1 (tests/support/http_test_server.py), serving
// the files put into root(). Stopped when the object goes.
class HttpTestServer {
  public:
    HttpTestServer() {
        const char* source = std::getenv("KM_TEST_SOURCE_DIR");
        if (source == nullptr) throw std::runtime_error("KM_TEST_SOURCE_DIR is not set");
        const std::string script = std::string(source) + "/tests/support/http_test_server.py";
        root_ = dir_.path() + "/root";
        log_ = dir_.path() + "/requests.log";
        std::filesystem::create_directory(root_);
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            // The child's stdout goes into the pipe so the parent can read the port, and both
            // original ends are closed so only the redirected stdout keeps the write side open.
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            const char* python =
                access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
            execlp(python, python, script.c_str(), root_.c_str(), log_.c_str(), nullptr);
            _exit(127);
        }
        // Closing the parent's write end lets read() return 0 if the child dies before printing,
        // rather than blocking forever.
        close(out[1]);
        std::string line;
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
        close(out[0]);
        if (line.empty()) throw std::runtime_error("the test HTTP server did not start");
        // std::stoi throws if the line is not numeric.
        port_ = std::stoi(line);
    }
    ~HttpTestServer() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;

    std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return address() + path; }
    const std::string& root() const { return root_; }

    void put(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path file = root_ + "/" + name;
        std::filesystem::create_directories(file.parent_path());
        // Truncates any existing file; nested names like "a/b.txt" get their folders created
        // first.
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string pathOf(const std::string& name) const { return root_ + "/" + name; }

    // The raw paths of the requests received so far, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> lines;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // An address on 127.0.0.1 where nothing listens.
    static std::string deadAddress() {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is zero from the value-initialisation, so the kernel picks a free port; after
        // close nothing listens there.
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        socklen_t len = sizeof addr;
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
        close(fd);
        return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    }

  private:
    TempDir dir_;
    std::string root_;
    std::string log_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace km::test
