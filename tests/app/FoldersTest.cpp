/*
 * Tests how Folders finds the home, desktop, documents, temp and runtime folders from the
 * environment and from user-dirs.dirs. It also covers the testing overrides and the desk user of a
 * root session. Several tests set or unset environment variables of the whole process and leave
 * them changed, so later tests in the same process see those values.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/Folders.h"
#include "tests/TempDir.h"

namespace {

using km::Folders;

TEST(FoldersTest, UserDirsTextIsReadAsXdgUserDirsWritesIt) {
    // $HOME is expanded only as that exact name, so $HOMEX/p gives an empty result, and a relative
    // path gives empty too.
    const std::string text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "XDG_DOCUMENTS_DIR=\"/data/docs\"\n"
        "XDG_MUSIC_DIR=\"relative/music\"\n"
        "XDG_PICTURES_DIR=\"$HOMEX/p\"\n";
    const struct {
        const char* key;
        const char* expected;
    } cases[] = {
        {"DESKTOP", "/home/ann/Schreibtisch"},
        {"DOCUMENTS", "/data/docs"},
        {"MUSIC", ""},     // neither absolute nor under $HOME
        {"PICTURES", ""},  // $HOMEX is not $HOME
        {"VIDEOS", ""},    // missing
    };
    for (const auto& c : cases)
        EXPECT_EQ(km::userDirFromText(text, c.key, "/home/ann"), c.expected) << c.key;
}

TEST(FoldersTest, DesktopComesFromTheUserDirsOfTheHomeFolder) {
    // When run as root on behalf of another desk user, the folders would not follow this HOME, so
    // the test is skipped.
    if (getuid() == 0 && Folders::deskUserId() != 0) GTEST_SKIP() << "started through sudo";
    km::test::TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(Folders::home(), home.path());
    // Without user-dirs.dirs the desktop falls back to Desktop under home; the file is read again
    // on the next call, so its new entry takes effect at once.
    EXPECT_EQ(Folders::desktop(), home.path() + "/Desktop");  // no user-dirs.dirs yet
    std::filesystem::create_directories(home.path() + "/.config");
    std::ofstream(home.path() + "/.config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n";
    EXPECT_EQ(Folders::desktop(), home.path() + "/Bureau");
    // The file has no documents entry, so documents falls back to home itself.
    EXPECT_EQ(Folders::documents(), home.path());
}

TEST(FoldersTest, TempAndRuntimeFollowTheSession) {
    setenv("TMPDIR", "/var/tmp/x", 1);
    EXPECT_EQ(Folders::temp(), "/var/tmp/x");
    unsetenv("TMPDIR");
    EXPECT_EQ(Folders::temp(), "/tmp");
    setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(Folders::runtime(), "/run/user/4242");
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Folders::runtime(), "/tmp");
}

TEST(FoldersTest, TestsCanPointEveryFolderElsewhere) {
    km::test::TempDir dir;
    for (auto folder :
         {Folders::Folder::Data, Folders::Folder::Home, Folders::Folder::Desktop,
          Folders::Folder::Documents, Folders::Folder::Temp, Folders::Folder::Runtime}) {
        Folders::setForTesting(folder, dir.path() + "/x");
        EXPECT_EQ(Folders::get(folder), dir.path() + "/x");
    }
    // After the reset the environment decides again, as the TMPDIR check that follows shows.
    Folders::resetForTesting();
    setenv("TMPDIR", dir.path().c_str(), 1);
    EXPECT_EQ(Folders::temp(), dir.path());
}

TEST(FoldersTest, DeskUserOfARootSessionIsTheInvokingUser) {
    if (getuid() != 0) {
        // For a non-root user PKEXEC_UID is ignored, even when it names root.
        setenv("PKEXEC_UID", "0", 1);  // only root's own variables count
        EXPECT_EQ(Folders::deskUserId(), getuid());
        unsetenv("PKEXEC_UID");
        return;
    }
    setenv("PKEXEC_UID", "4242", 1);
    EXPECT_EQ(Folders::deskUserId(), 4242u);
    // A value with trailing non-digits is rejected as a whole; with SUDO_UID unset as well, the
    // result is root's own id 0.
    setenv("PKEXEC_UID", "12x", 1);
    unsetenv("SUDO_UID");
    EXPECT_EQ(Folders::deskUserId(), 0u);
    unsetenv("PKEXEC_UID");
}

}  // namespace
