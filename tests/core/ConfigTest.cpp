/*
 * Tests LoadConfig and SaveConfig, which keep a Settings record in a [UserSettings] section of an
 * INI file, with the password stored as ciphered text. Expected file bytes are built with the
 * stored helper from the reference cipher under the build's passphrase and key length, so the
 * program's cipher never checks itself. Each test gets a fresh temporary folder from the fixture.
 * The tests cover the file written on first load, how option text is read and written, kept key
 * order and letter case, partial loads when an error occurs, and failed saves that leave the old
 * file whole.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "FileSizeLimit.h"
#include "ReferenceCipher.h"
#include "core/Cipher.h"
#include "core/Config.h"
#include "core/FileErrors.h"
#include "km_build_config.h"
#include "tests/TempDir.h"
#include "tests/support/Files.h"

namespace {

using km::test::readFile;
using km::test::writeFile;

namespace fs = std::filesystem;
using km::Settings;

// The stored text of a Windows-1252 password under the program's build settings,
// computed apart from the program's cipher.
std::string stored(const std::string& passwordBytes) {
    return km::test::referenceStoredText(passwordBytes, KM_CIPHER_PASSPHRASE, KM_CIPHER_KEY_BYTES);
}

// dir is declared before path, so it is built first; path's initializer reads dir.path().
class ConfigTest : public ::testing::Test {
  protected:
    km::test::TempDir dir;
    const std::string path = dir.path() + "/kmconfig.ini";
};

TEST_F(ConfigTest, FileLiesDirectlyInTheDataFolder) {
    EXPECT_EQ(km::configFilePathIn("/var/lib/keepmere"), "/var/lib/keepmere/kmconfig.ini");
}

// Loading a missing file writes it. Both options become 0, no Pswd key is written, lines end in
// CRLF with a trailing empty line, and the file mode is 0600.
TEST_F(ConfigTest, FirstStartWritesBothOptionsOffAndNoPassword) {
    Settings settings;
    km::LoadConfig(path, settings);
    EXPECT_EQ(settings.Pswd, "");
    EXPECT_FALSE(settings.UnlockAllOnLogin);
    EXPECT_FALSE(settings.LockAllOnLogoff);
    EXPECT_EQ(readFile(path), "[UserSettings]\r\nUnlockAllOnLogin=0\r\nLockAllOnLogoff=0\r\n\r\n");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The 07777 mask also keeps the setuid, setgid and sticky bits, so any of them would fail the
    // check.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The UTF-8 password is stored from its Windows-1252 bytes. Pswd is a new key, so it goes after
// the two options.
TEST_F(ConfigTest, FirstPasswordIsAppendedAfterTheOptionsAndReadsBack) {
    Settings settings;
    km::LoadConfig(path, settings);
    settings.Pswd =
        "Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x82\xAC";  // "Grüße €"
    km::SaveConfig(path, settings);
    EXPECT_EQ(readFile(path), "[UserSettings]\r\nUnlockAllOnLogin=0\r\nLockAllOnLogoff=0\r\nPswd=" +
                                  stored("Gr\xFC\xDF"
                                         "e \x80") +
                                  "\r\n\r\n");
    Settings again;
    km::LoadConfig(path, again);
    EXPECT_EQ(again.Pswd, settings.Pswd);
}

// Saving writes all three keys even though only one changed. Existing keys keep their order, and
// true is written as -1.
TEST_F(ConfigTest, SavingAnOptionWritesAllThreeKeys) {
    writeFile(path, "[UserSettings]\r\nPswd=" + stored("pw") +
                        "\r\nUnlockAllOnLogin=0\r\nLockAllOnLogoff=0\r\n\r\n");
    Settings settings;
    km::LoadConfig(path, settings);
    ASSERT_EQ(settings.Pswd, "pw");
    settings.LockAllOnLogoff = true;
    km::SaveConfig(path, settings);
    EXPECT_EQ(readFile(path), "[UserSettings]\r\nPswd=" + stored("pw") +
                                  "\r\nUnlockAllOnLogin=0\r\nLockAllOnLogoff=-1\r\n\r\n");
}

// An empty option reads as false, overriding the true set beforehand, and loading writes 0 back in
// its place.
TEST_F(ConfigTest, EmptyOptionIsWrittenBackAsZeroInItsPlace) {
    writeFile(path, "[UserSettings]\r\nUnlockAllOnLogin=\r\nLockAllOnLogoff=-1\r\nPswd=\r\n");
    Settings settings;
    settings.UnlockAllOnLogin = true;
    km::LoadConfig(path, settings);
    EXPECT_FALSE(settings.UnlockAllOnLogin);
    EXPECT_TRUE(settings.LockAllOnLogoff);
    EXPECT_EQ(settings.Pswd, "");
    EXPECT_EQ(readFile(path),
              "[UserSettings]\r\nUnlockAllOnLogin=0\r\nLockAllOnLogoff=-1\r\nPswd=\r\n\r\n");
}

// A missing key leaves its field untouched, yet the file that loading writes gets that key as 0
// rather than the field's value.
TEST_F(ConfigTest, MissingLockOptionKeepsItsValueAndIsWrittenAsZero) {
    writeFile(path, "[UserSettings]\r\nUnlockAllOnLogin=-1\r\n");
    Settings settings;
    settings.LockAllOnLogoff = true;  // loading does not reset it
    km::LoadConfig(path, settings);
    EXPECT_TRUE(settings.UnlockAllOnLogin);
    EXPECT_TRUE(settings.LockAllOnLogoff);
    EXPECT_EQ(readFile(path), "[UserSettings]\r\nUnlockAllOnLogin=-1\r\nLockAllOnLogoff=0\r\n\r\n");
}

// Text is read case-insensitively as true or false, or as a decimal or exponent number that counts
// as on when non-zero. For example, "1e-99999" underflows to zero and so reads as false.
TEST_F(ConfigTest, OptionTextsReadAsNumbersOrTrueFalse) {
    const struct {
        const char* text;
        bool on;
    } cases[] = {
        {"-1", true},   {"1", true},    {"2.5", true},       {"TRUE", true},   {"true", true},
        {"tRuE", true}, {"+3", true},   {".5", true},        {"5.", true},     {"1e3", true},
        {"1E-3", true}, {"0", false},   {"0.0", false},      {"False", false}, {"FALSE", false},
        {"-0", false},  {"0e5", false}, {"1e-99999", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(km::StrToBool(c.text), c.on) << c.text;
        writeFile(path, std::string("[UserSettings]\r\nUnlockAllOnLogin=") + c.text +
                            "\r\nLockAllOnLogoff=" + c.text + "\r\n");
        Settings settings;
        // Each field starts opposite to the expected value, so the check proves that loading set
        // it.
        settings.UnlockAllOnLogin = !c.on;
        settings.LockAllOnLogoff = !c.on;
        km::LoadConfig(path, settings);
        EXPECT_EQ(settings.UnlockAllOnLogin, c.on) << c.text;
        EXPECT_EQ(settings.LockAllOnLogoff, c.on) << c.text;
    }
    EXPECT_EQ(km::BoolToStr(true), "-1");
    EXPECT_EQ(km::BoolToStr(false), "0");
}

// Rejected texts include surrounding spaces, hex, "inf", "nan", incomplete exponents and
// "1e99999", which overflows. The message quotes the text exactly as given.
TEST_F(ConfigTest, OtherTextsAreNotBooleans) {
    for (const char* text : {"yes", "no", "on", "", " 1", "1 ", "0x1", "$1", "1,5", "inf", "nan",
                             "1e", "e1", ".", "-", "+", "1e99999", "Truee", "T"}) {
        try {
            km::StrToBool(text);
            ADD_FAILURE() << "accepted '" << text << "'";
        } catch (const km::InvalidBooleanError& e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("'") + text + "' is not a valid boolean value");
        }
    }
}

// The bad option throws InvalidBooleanError. Fields handled before it keep their new values, the
// one after is left alone, and the file is not rewritten.
TEST_F(ConfigTest, BadOptionStopsLoadingAndWritesNothing) {
    const std::string file = "[UserSettings]\r\nPswd=" + stored("pw") +
                             "\r\nUnlockAllOnLogin=yes\r\nLockAllOnLogoff=\r\n";
    writeFile(path, file);
    Settings settings;
    settings.UnlockAllOnLogin = true;
    settings.LockAllOnLogoff = true;
    try {
        km::LoadConfig(path, settings);
        FAIL() << "no error raised";
    } catch (const km::InvalidBooleanError& e) {
        EXPECT_STREQ(e.what(), "'yes' is not a valid boolean value");
    }
    EXPECT_EQ(settings.Pswd, "pw");           // read before the error
    EXPECT_FALSE(settings.UnlockAllOnLogin);  // reset before the error
    EXPECT_TRUE(settings.LockAllOnLogoff);    // never reached
    EXPECT_EQ(readFile(path), file);
}

// A folder at the config path cannot be opened as a file, so loading throws FileOpenError and
// leaves all three fields as they were.
TEST_F(ConfigTest, UnreadableFileChangesNoField) {
    fs::create_directory(path);
    Settings settings{"kept", true, true};
    EXPECT_THROW(km::LoadConfig(path, settings), km::FileOpenError);
    EXPECT_EQ(settings.Pswd, "kept");
    EXPECT_TRUE(settings.UnlockAllOnLogin);
    EXPECT_TRUE(settings.LockAllOnLogoff);
}

// Section and key names match without regard to letter case. Saving keeps the file's section name
// and key order but writes each key in the program's spelling.
TEST_F(ConfigTest, OtherLetterCaseReadsAndKeepsItsPlaces) {
    writeFile(path, "[usersettings]\r\nlockallonlogoff=-1\r\npswd=" + stored("pw") +
                        "\r\nunlockallonlogin=0\r\n");
    Settings settings;
    km::LoadConfig(path, settings);
    EXPECT_EQ(settings.Pswd, "pw");
    EXPECT_TRUE(settings.LockAllOnLogoff);
    km::SaveConfig(path, settings);
    EXPECT_EQ(readFile(path), "[usersettings]\r\nLockAllOnLogoff=-1\r\nPswd=" + stored("pw") +
                                  "\r\nUnlockAllOnLogin=0\r\n\r\n");
}

// On saving, spaces around names and values are trimmed, comments and lines before the first
// section are dropped, and unknown keys and sections are kept. Each section ends with an empty
// line.
TEST_F(ConfigTest, SpacesCommentsAndForeignEntriesAtTheNextSave) {
    writeFile(path,
              "; written by hand\r\nstray=1\r\n [ UserSettings ] \r\n  Pswd = " + stored("pw") +
                  " \r\nUnlockAllOnLogin = -1\r\n; note\r\nLockAllOnLogoff=0\r\nColour=blue\r\n"
                  "[Window]\r\nLeft=10\r\n");
    Settings settings;
    km::LoadConfig(path, settings);
    EXPECT_EQ(settings.Pswd, "pw");
    EXPECT_TRUE(settings.UnlockAllOnLogin);
    km::SaveConfig(path, settings);
    EXPECT_EQ(readFile(path),
              "[UserSettings]\r\nPswd=" + stored("pw") +
                  "\r\nUnlockAllOnLogin=-1\r\nLockAllOnLogoff=0\r\nColour=blue\r\n\r\n"
                  "[Window]\r\nLeft=10\r\n\r\n");
}

// A leading UTF-8 mark is written back, yet the password is still stored from its Windows-1252
// byte 0xE9.
TEST_F(ConfigTest, FileWithUtf8MarkIsRewrittenWithIt) {
    writeFile(path, "\xEF\xBB\xBF[UserSettings]\r\nUnlockAllOnLogin=0\r\n");
    Settings settings;
    km::LoadConfig(path, settings);
    settings.Pswd = "\xC3\xA9";
    km::SaveConfig(path, settings);
    EXPECT_EQ(readFile(path),
              "\xEF\xBB\xBF[UserSettings]\r\nUnlockAllOnLogin=0\r\n"
              "LockAllOnLogoff=0\r\nPswd=" +
                  stored("\xE9") + "\r\n\r\n");
}

// A 100000-character password cannot fit under the 4096-byte limit, so the save throws
// StreamWriteError. The inner scope lifts the limit before the file is read back, and the folder
// must hold only the old file.
TEST_F(ConfigTest, FailedSaveLeavesTheOldFileWhole) {
    Settings settings;
    km::LoadConfig(path, settings);
    const std::string old = readFile(path);
    settings.Pswd = std::string(100000, 'p');
    {
        km::test::FileSizeLimit limit(4096);
        EXPECT_THROW(km::SaveConfig(path, settings), km::StreamWriteError);
    }
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A password that cannot be stored is refused, and the file stays byte for byte as it was.
TEST_F(ConfigTest, UnstorablePasswordIsRefusedAndTheFileKept) {
    Settings settings;
    km::LoadConfig(path, settings);
    const std::string old = readFile(path);
    settings.Pswd = "\xE6\x97\xA5";  // a CJK character
    EXPECT_THROW(km::SaveConfig(path, settings), km::UnstorablePasswordError);
    EXPECT_EQ(readFile(path), old);
}

// The message joins the quoted path and the system error text with ". ".
TEST_F(ConfigTest, SaveIntoAMissingFolderRaisesCannotCreate) {
    Settings settings;
    const std::string inMissingFolder = dir.path() + "/gone/kmconfig.ini";
    try {
        km::SaveConfig(inMissingFolder, settings);
        FAIL() << "no error raised";
    } catch (const km::FileCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + inMissingFolder + "\". No such file or directory");
    }
}

// Mode 0500 takes write permission from the folder. Where access() shows that it still allows
// writing, as for root, the save is not tried. Mode 0700 is restored before any skip so the
// temporary folder can be removed.
TEST_F(ConfigTest, UnwritableFolderLeavesTheOldFileWhole) {
    Settings settings;
    km::LoadConfig(path, settings);
    const std::string old = readFile(path);
    fs::permissions(dir.path(), fs::perms(0500));
    const bool stillWritable = access(dir.path().c_str(), W_OK) == 0;
    settings.Pswd = "new";
    if (!stillWritable) {
        EXPECT_THROW(km::SaveConfig(path, settings), km::FileCreateError);
    }
    fs::permissions(dir.path(), fs::perms(0700));
    if (stillWritable) GTEST_SKIP() << "permissions do not bind this user (root)";
    EXPECT_EQ(readFile(path), old);
}

}  // namespace
