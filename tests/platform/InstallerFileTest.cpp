/*
 * Checks km::InstallerFile. The fixture makes a temporary folder the current folder, so the
 * relative name "setup_tmp.exe" resolves there. Bytes first go to a hidden file with the prefix
 * ".setup_tmp.exe." and mode 0600, which is removed when the object goes unless publish() is
 * called. Publishing renames it to the final name with mode 0700 and replaces any old file.
 * publish() refuses a temporary file that was swapped, and startDetached() runs the written bytes
 * even after the final name is replaced.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Error.h"
#include "platform/InstallerFile.h"
#include "support/CurrentFolder.h"
#include "tests/TempDir.h"

namespace {

using km::test::CurrentFolder;
using km::test::markerScript;
using km::test::readFile;
using km::test::TempDir;
using km::test::waitForFile;

std::vector<std::string> entriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

// lstat reports the entry itself rather than a link target. 07777 drops the file-type bits and
// keeps permission, setuid, setgid and sticky bits.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

void writeAll(int fd, const std::string& bytes) {
    // An ASSERT failure here returns only from writeAll; the calling test then carries on.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class InstallerFileTest : public ::testing::Test {
  protected:
    TempDir dir;
    // Declared after dir, so it is destroyed first: the old folder is restored before the
    // temporary folder is removed.
    CurrentFolder inside{dir.path()};
    std::string finalPath = dir.path() + "/setup_tmp.exe";
};

TEST_F(InstallerFileTest, BytesGoToAPrivateTemporaryFileThatIsRemovedUnlessPublished) {
    {
        km::InstallerFile installer("setup_tmp.exe");
        const auto names = entriesOf(dir.path());
        ASSERT_EQ(names.size(), 1u);
        // rfind with position 0 is a starts-with test.
        EXPECT_EQ(names[0].rfind(".setup_tmp.exe.", 0), 0u) << names[0];
        EXPECT_EQ(modeOf(dir.path() + "/" + names[0]), 0600u);
        EXPECT_EQ(installer.folder(), dir.path());
        writeAll(installer.writeDescriptor(), "installer bytes");
        installer.finishWriting();
        char buffer[64] = {};
        // pread at offset 0 reads from the start whatever the descriptor's position; 15 is the
        // length of "installer bytes".
        ASSERT_EQ(pread(installer.readDescriptor(), buffer, sizeof buffer, 0), 15);
        EXPECT_EQ(std::string(buffer), "installer bytes");
    }
    // Leaving the block destroys the unpublished installer, and its temporary file must be gone.
    EXPECT_TRUE(entriesOf(dir.path()).empty());
}

TEST_F(InstallerFileTest, PublishingMakesItExecutableUnderItsNameReplacingAnOldOne) {
    std::ofstream(finalPath) << "left from an earlier attempt";
    km::InstallerFile installer("setup_tmp.exe");
    writeAll(installer.writeDescriptor(), "new installer");
    installer.publish();
    EXPECT_EQ(readFile(finalPath), "new installer");
    EXPECT_EQ(modeOf(finalPath), 0700u);
    EXPECT_EQ(entriesOf(dir.path()), std::vector<std::string>{"setup_tmp.exe"});
}

TEST_F(InstallerFileTest, StartsTheCheckedBytesInTheCurrentFolderEvenWhenTheNameWasSwapped) {
    km::InstallerFile installer("setup_tmp.exe");
    writeAll(installer.writeDescriptor(), markerScript("genuine"));
    installer.publish();
    // Someone who can write the folder puts another program under the name.
    const std::string other = dir.path() + "/other";
    std::ofstream(other) << markerScript("impostor");
    chmod(other.c_str(), 0755);
    // rename atomically puts the impostor script in place under the published name.
    ASSERT_EQ(rename(other.c_str(), finalPath.c_str()), 0);

    EXPECT_TRUE(installer.startDetached());
    // The marker must hold the genuine token and the temporary folder as the working folder.
    EXPECT_EQ(waitForFile(dir.path() + "/started.txt"), "genuine\n" + dir.path() + "\n");
}

TEST_F(InstallerFileTest, ReplacedTemporaryFileIsNotPublished) {
    km::InstallerFile installer("setup_tmp.exe");
    writeAll(installer.writeDescriptor(), "checked bytes");
    installer.finishWriting();
    std::string temporary;
    // The folder holds only the temporary file here, so the loop leaves its name.
    for (const auto& name : entriesOf(dir.path())) temporary = name;
    const std::string other = dir.path() + "/other";
    std::ofstream(other) << "unchecked bytes";
    // The entry now points at a different file, and publish() must refuse it.
    ASSERT_EQ(rename(other.c_str(), (dir.path() + "/" + temporary).c_str()), 0);
    EXPECT_THROW(installer.publish(), km::Error);
}

}  // namespace
