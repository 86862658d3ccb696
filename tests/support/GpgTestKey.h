#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"

namespace km::test {

// Runs a program with its arguments, output discarded; throws unless it exits 0.
inline void runQuietly(const std::vector<std::string>& command) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> argv;
        for (const auto& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("command failed: " + command[0] + " " + command[1] + " " +
                                 command[2]);
}

// A GnuPG home folder of the test's own, removed (and its agent stopped) at the end.
class GpgHome {
  public:
    GpgHome() : home_(dir_.path() + "/gnupg") {
        std::filesystem::create_directory(home_);
        std::filesystem::permissions(home_, std::filesystem::perms::owner_all);
    }
    ~GpgHome() {
        try {
            runQuietly({"gpgconf", "--homedir", home_, "--kill", "gpg-agent"});
        } catch (...) {
        }
    }
    GpgHome(const GpgHome&) = delete;
    GpgHome& operator=(const GpgHome&) = delete;

    const std::string& path() const { return home_; }
    void gpg(std::vector<std::string> args) const {
        args.insert(args.begin(), {"gpg", "--homedir", home_, "--batch", "--yes"});
        runQuietly(args);
    }
    void import(const std::string& keyFile) const { gpg({"--import", keyFile}); }

  private:
    TempDir dir_;
    std::string home_;
};

// A throwaway signing key (ed25519, no passphrase) for one user id.
class GpgTestKey {
  public:
    explicit GpgTestKey(const std::string& userId) {
        home_.gpg({"--pinentry-mode", "loopback", "--passphrase", "", "--quick-gen-key", userId,
                   "ed25519", "sign", "never"});
        publicKeyFile_ = home_.path() + "/../public.gpg";
        home_.gpg({"--output", publicKeyFile_, "--export"});
    }
    // Writes a detached binary signature of `file` to `signatureFile`.
    void sign(const std::string& file, const std::string& signatureFile) const {
        home_.gpg({"--pinentry-mode", "loopback", "--passphrase", "", "--output", signatureFile,
                   "--detach-sign", file});
    }
    const std::string& publicKeyFile() const { return publicKeyFile_; }

  private:
    GpgHome home_;
    std::string publicKeyFile_;
};

}  // namespace km::test
