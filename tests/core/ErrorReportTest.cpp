/*
 * Tests errorReportText, which adds a full stop to a message only when its last character sorts
 * after '.'. Also tests chooseDataFolder, which returns the machine folder when it can be created
 * there, and otherwise a folder under an absolute XDG state path or the home folder's
 * .local/state.
 */
#include <gtest/gtest.h>

#include "core/DataFolder.h"
#include "core/ErrorReport.h"
#include "tests/TempDir.h"

#include <sys/stat.h>

namespace {

// '.' is 0x2E. '?' (0x3F) and '/' (0x2F) lie above it and get a stop; '!' (0x21), ')' (0x29) and
// space (0x20) lie below and do not; an empty message stays empty.
TEST(ErrorReportTest, AppendsFullStopOnlyAfterCharactersSortingAfterIt) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"Disk full", "Disk full."},
        {"Disk full.", "Disk full."},
        {"Really?", "Really?."},           // '?' sorts after '.'
        {"Stopped!", "Stopped!"},          // '!' sorts before '.'
        {"Value (12)", "Value (12)"},      // ')' sorts before '.'
        {"Path /tmp/x/", "Path /tmp/x/."},  // '/' sorts after '.'
        {"Ends in space ", "Ends in space "},
    };
    for (const auto& c : cases) EXPECT_EQ(km::errorReportText(c.message), c.shown) << c.message;
}

TEST(DataFolderTest, UsesMachineFolderWhenWritable) {
    km::test::TempDir dir;
    const std::string machine = dir.path() + "/machine";
    EXPECT_EQ(km::chooseDataFolder(machine, nullptr, "/nonexistent"), machine);
    struct stat st {};
    ASSERT_EQ(stat(machine.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A regular file blocks the machine path. A given XDG state folder is used with the folder name
// appended, otherwise the home folder's .local/state; the folder made has mode 0700.
TEST(DataFolderTest, FallsBackToUserStateFolder) {
    km::test::TempDir dir;
    const std::string blocked = dir.path() + "/file-not-folder";
    ASSERT_EQ(close(creat(blocked.c_str(), 0600)), 0);
    const std::string xdg = dir.path() + "/state";
    EXPECT_EQ(km::chooseDataFolder(blocked + "/keepmere", xdg.c_str(), "/h"), xdg + "/keepmere");
    EXPECT_EQ(km::chooseDataFolder(blocked + "/keepmere", nullptr, dir.path().c_str()),
              dir.path() + "/.local/state/keepmere");
    struct stat st {};
    ASSERT_EQ(stat((xdg + "/keepmere").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A relative XDG value is passed over in favour of the home-based folder.
TEST(DataFolderTest, RelativeXdgStateHomeIsIgnored) {
    km::test::TempDir dir;
    const std::string blocked = dir.path() + "/f";
    ASSERT_EQ(close(creat(blocked.c_str(), 0600)), 0);
    EXPECT_EQ(km::chooseDataFolder(blocked + "/k", "relative", dir.path().c_str()),
              dir.path() + "/.local/state/keepmere");
}

}  // namespace
