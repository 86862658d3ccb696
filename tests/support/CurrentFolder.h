#pragma once

#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "tests/support/Files.h"

namespace km::test {

// Makes `folder` the process's current folder until the object goes.
class CurrentFolder {
  public:
    explicit CurrentFolder(const std::string& folder) {
        char buffer[PATH_MAX];
        if (getcwd(buffer, sizeof buffer) == nullptr) throw std::runtime_error("getcwd failed");
        previous_ = buffer;
        if (chdir(folder.c_str()) != 0) throw std::runtime_error("chdir failed");
    }
    ~CurrentFolder() { (void)chdir(previous_.c_str()); }
    CurrentFolder(const CurrentFolder&) = delete;
    CurrentFolder& operator=(const CurrentFolder&) = delete;

  private:
    std::string previous_;
};

// A shell script that, when run, writes `token` and its working folder into
// "started.txt" in that folder.
inline std::string markerScript(const std::string& token) {
    return "#!/bin/sh\nprintf '%s\\n%s\\n' '" + token +
           "' \"$(pwd)\" > started.tmp && mv started.tmp started.txt\n";
}

// Waits up to ten seconds for `path` to appear; its content, or empty text.
inline std::string waitForFile(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
        if (std::filesystem::exists(path)) return readFile(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

}  // namespace km::test
