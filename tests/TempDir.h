/*
 * Makes a unique folder with mkdtemp and deletes its whole tree on destruction. Every filesystem
 * error is ignored through error codes, so cleanup never throws from the destructor.
 */
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace km::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it when
// the test ends.
class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset; mkdtemp rewrites the six X characters in place, which
        // is why the string's own buffer is passed.
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/km-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        // Tests may leave folders without write permission behind.
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
        // Owner permissions are added to each subfolder first, because remove_all cannot delete
        // entries inside a folder it cannot write or search.
        for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
             it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
            // Symlinked folders are skipped, so targets outside the tree keep their permissions.
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace km::test
