/*
 * Tests IniFile, the INI store beneath the config, mainly through a table of cases. Each case
 * gives a file's bytes, values to read, writes to make, and the exact bytes expected after
 * rewriting. The table runs twice: in memory through fromBytes and fileBytes, and on disk through
 * the path constructor and updateFile, which must leave no temporary file. Further tests cover a
 * missing file reading as an empty Windows-1252 store, errors on opening and creating, mode 0600
 * for written files, and failed writes that keep the old file.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "FileSizeLimit.h"
#include "core/FileErrors.h"
#include "core/IniFile.h"
#include "tests/TempDir.h"
#include "tests/support/Files.h"

namespace {

using km::test::readFile;
using km::test::writeFile;

namespace fs = std::filesystem;
using km::IniFile;

// Splits each UTF-16 code unit into two bytes, low byte first unless bigEndian. For example,
// U+20AC gives 0x20 0xAC big-endian and 0xAC 0x20 little-endian. Characters beyond U+FFFF are
// already two units in a u16string.
std::string utf16(const std::u16string& text, bool bigEndian) {
    std::string bytes;
    for (const char16_t unit : text) {
        const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

struct Read {
    const char* section;
    const char* key;
    const char* value;  // as read with the default "<none>"
};
struct Write {
    const char* section;
    const char* key;
    const char* value;
};
// rewritten is the exact file after the writes, which are applied in the listed order.
struct Case {
    const char* name;
    std::string file;
    std::vector<Read> reads;
    std::vector<Write> writes;
    std::string rewritten;
};

// Byte order marks: the one a file starts with chooses how it is read and is written back at its
// start.
const std::string kUtf8Mark = "\xEF\xBB\xBF";
const std::string kUtf16LeMark = "\xFF\xFE";
const std::string kUtf16BeMark = "\xFE\xFF";
// U+D800, "b", U+DC00 in UTF-16 LE: surrogates without their partners.
const std::string kLoneSurrogates(
    "\x00\xD8"
    "b\0"
    "\x00\xDC",
    6);

// The table is built once, on the first call, and shared by both table tests.
const std::vector<Case>& cases() {
    // Rules the table sets: names match without letter case, and the section keeps its spelling
    // while a written key takes the written one. Every rewrite uses CRLF and ends each section
    // with an empty line. Comments, empty lines and lines before the first section are dropped. Of
    // duplicates, the last counts, and a write replaces that last line. New keys go at the end of
    // the last matching section, new sections at the end of the file, and a line without '=' is
    // kept as text.
    static const std::vector<Case> table = {
        {"empty file", "", {{"S", "k", "<none>"}}, {}, ""},
        {"empty file, new key",
         "",
         {},
         {{"UserSettings", "Pswd", "x"}},
         "[UserSettings]\r\nPswd=x\r\n\r\n"},
        {"the program's own file",
         "[UserSettings]\r\nUnlockAllOnLogin=0\r\nLockAllOnLogoff=-1\r\nPswd=QUJD\r\n\r\n",
         {{"UserSettings", "Pswd", "QUJD"}, {"UserSettings", "LockAllOnLogoff", "-1"}},
         {},
         "[UserSettings]\r\nUnlockAllOnLogin=0\r\nLockAllOnLogoff=-1\r\nPswd=QUJD\r\n\r\n"},
        {"mixed letter case",
         "[usersettings]\r\npswd=abc\r\nLOCKALLONLOGOFF=1\r\n",
         {{"UserSettings", "Pswd", "abc"}, {"USERSETTINGS", "LockAllOnLogoff", "1"}},
         {{"UserSettings", "Pswd", "x"}},
         "[usersettings]\r\nPswd=x\r\nLOCKALLONLOGOFF=1\r\n\r\n"},
        {"spaces and controls around names, brackets and =",
         "  [ UserSettings ]\t\r\n \t Pswd  =  a b  \x01\r\n",
         {{"UserSettings", "Pswd", "a b"}},
         {},
         "[UserSettings]\r\nPswd=a b\r\n\r\n"},
        {"only the first = splits",
         "[S]\r\nk = a = b\r\n=v\r\n",
         {{"S", "k", "a = b"}, {"S", "", "v"}},
         {},
         "[S]\r\nk=a = b\r\n=v\r\n\r\n"},
        {"comments and empty lines disappear",
         "; top\r\n[S]\r\n\r\n;k=1\r\n  ; x\r\nk=2\r\n\r\n",
         {{"S", "k", "2"}},
         {},
         "[S]\r\nk=2\r\n\r\n"},
        {"lines before the first section are dropped",
         "k=v\r\nloose\r\n[S]\r\na=1\r\n",
         {{"S", "k", "<none>"}, {"", "k", "<none>"}},
         {},
         "[S]\r\na=1\r\n\r\n"},
        {"duplicate keys: the last counts",
         "[S]\r\nk=1\r\nK=2\r\nj=3\r\n",
         {{"S", "k", "2"}},
         {{"S", "k", "9"}},
         "[S]\r\nk=1\r\nk=9\r\nj=3\r\n\r\n"},
        {"duplicate sections: the last counts",
         "[S]\r\nk=1\r\n[s]\r\nj=2\r\n",
         {{"S", "k", "<none>"}, {"S", "j", "2"}},
         {{"S", "k", "5"}},
         "[S]\r\nk=1\r\n\r\n[s]\r\nj=2\r\nk=5\r\n\r\n"},
        {"unknown sections and keys survive, new ones go last",
         "[Other]\r\nx=1\r\n[UserSettings]\r\nFoo=bar\r\nPswd=old\r\n[Tail]\r\ny=2\r\n",
         {{"Other", "x", "1"}},
         {{"UserSettings", "Pswd", "new"},
          {"UserSettings", "LockAllOnLogoff", "0"},
          {"Extra", "z", "3"}},
         "[Other]\r\nx=1\r\n\r\n[UserSettings]\r\nFoo=bar\r\nPswd=new\r\nLockAllOnLogoff=0\r\n\r\n"
         "[Tail]\r\ny=2\r\n\r\n[Extra]\r\nz=3\r\n\r\n"},
        {"a line without = stays and never matches a key",
         "[S]\r\n  k  \r\nfree text\r\n",
         {{"S", "k", "<none>"}},
         {{"S", "k", "v"}},
         "[S]\r\nk\r\nfree text\r\nk=v\r\n\r\n"},
        {"empty value reads as empty", "[S]\r\nk=\r\n", {{"S", "k", ""}}, {}, "[S]\r\nk=\r\n\r\n"},
        {"missing final line end", "[S]\r\nk=v", {{"S", "k", "v"}}, {}, "[S]\r\nk=v\r\n\r\n"},
        {"LF and CR line ends",
         "[S]\nk=1\rj=2\r\r\n\ni=3",
         {{"S", "j", "2"}, {"S", "i", "3"}},
         {},
         "[S]\r\nk=1\r\nj=2\r\ni=3\r\n\r\n"},
        {"section names: empty, odd brackets",
         "[ ]\r\na=1\r\n[\r\n]\r\n[x]]\r\nb=2\r\n",
         {{"", "a", "1"}, {"x]", "b", "2"}},
         {},
         "[]\r\na=1\r\n[\r\n]\r\n\r\n[x]]\r\nb=2\r\n\r\n"},
        {"no mark, bytes above 0x7F are Windows-1252",
         "[S\xC4]\r\nk=\xE9\x80\x81\x9D\xFF\r\n",
         {{"S\xC3\x84", "k", "\xC3\xA9\xE2\x82\xAC\xC2\x81\xC2\x9D\xC3\xBF"},
          {"s\xC3\xA4", "k", "\xC3\xA9\xE2\x82\xAC\xC2\x81\xC2\x9D\xC3\xBF"}},
         {{"S\xC3\x84", "j", "\xC3\xBC"}},
         "[S\xC4]\r\nk=\xE9\x80\x81\x9D\xFF\r\nj=\xFC\r\n\r\n"},
        {"no mark: a character Windows-1252 lacks is written as ?",
         "[S]\r\n",
         {},
         {{"S", "k", "\xE6\x97\xA5\xC3\xA9"}},
         "[S]\r\nk=?\xE9\r\n\r\n"},
        {"UTF-8 mark",
         kUtf8Mark + "[S]\r\nk=\xC3\xA9\xE2\x82\xAC\r\n",
         {{"S", "k", "\xC3\xA9\xE2\x82\xAC"}},
         {{"S", "j", "1"}},
         kUtf8Mark + "[S]\r\nk=\xC3\xA9\xE2\x82\xAC\r\nj=1\r\n\r\n"},
        {"UTF-8 mark, bytes that are not UTF-8 are kept",
         kUtf8Mark + "[S]\r\nk=\xFF\xC3\r\n",
         {{"S", "k", "\xFF\xC3"}},
         {},
         kUtf8Mark + "[S]\r\nk=\xFF\xC3\r\n\r\n"},
        {"UTF-16 LE mark",
         kUtf16LeMark + utf16(u"[S]\r\nk=\u00E9\u20AC\U0001F511\r\n", false),
         {{"S", "k", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x94\x91"}},
         {{"S", "j", "1"}},
         kUtf16LeMark + utf16(u"[S]\r\nk=\u00E9\u20AC\U0001F511\r\nj=1\r\n\r\n", false)},
        {"UTF-16 BE mark",
         kUtf16BeMark + utf16(u"[S]\r\nk=\u00E9\u20AC\r\n", true),
         {{"S", "k", "\xC3\xA9\xE2\x82\xAC"}},
         {{"S", "j", "1"}},
         kUtf16BeMark + utf16(u"[S]\r\nk=\u00E9\u20AC\r\nj=1\r\n\r\n", true)},
        {"UTF-16 unpaired surrogates survive",
         kUtf16LeMark + utf16(u"[S]\r\nk=a", false) + kLoneSurrogates,
         {{"S", "k",
           "a\xED\xA0\x80"
           "b\xED\xB0\x80"}},
         {{"S", "j", "1"}},
         kUtf16LeMark + utf16(u"[S]\r\nk=a", false) + kLoneSurrogates +
             utf16(u"\r\nj=1\r\n\r\n", false)},
        {"UTF-16 odd last byte is dropped",
         kUtf16LeMark + utf16(u"[S]\r\nk=v", false) + "x",
         {{"S", "k", "v"}},
         {},
         kUtf16LeMark + utf16(u"[S]\r\nk=v\r\n\r\n", false)},
        {"a UTF-32 LE mark reads as UTF-16 LE",
         std::string("\xFF\xFE\0\0", 4) + utf16(u"[S]\r\nk=v", false),
         {{"S", "k", "v"}},
         {},
         kUtf16LeMark + utf16(u"[S]\r\nk=v\r\n\r\n", false)},
        {"non-ASCII names compare without letter case",
         "[\xDC"
         "ber]\r\n\xC9t\xE9=1\r\n",
         {{"\xC3\xBC"
           "BER",
           "\xC3\xA9T\xC3\x89", "1"}},
         {},
         "[\xDC"
         "ber]\r\n\xC9t\xE9=1\r\n\r\n"},
    };
    // Encoding rules from the table: with no mark, bytes above 0x7F are Windows-1252 and a
    // character it lacks is written as '?'. A UTF-8 mark keeps bytes that are not UTF-8. Both
    // UTF-16 orders keep lone surrogates and drop an odd last byte. A UTF-32 LE mark reads as
    // UTF-16 LE and is written back as the two-byte mark.
    return table;
}

// Reads are checked before any write, so they see the file as given.
TEST(IniFileTest, ReadsAndRewritesEachFileOfTheTable) {
    for (const Case& c : cases()) {
        IniFile ini = IniFile::fromBytes(c.file);
        for (const Read& r : c.reads)
            EXPECT_EQ(ini.readString(r.section, r.key, "<none>"), r.value)
                << c.name << ": " << r.section << "/" << r.key;
        for (const Write& w : c.writes) ini.writeString(w.section, w.key, w.value);
        EXPECT_EQ(ini.fileBytes(), c.rewritten) << c.name;
    }
}

// The same path is overwritten for every case; at the end, only that file may remain in the
// folder.
TEST(IniFileTest, ReadsTheFileOnDiskAndRewritesItInPlace) {
    km::test::TempDir dir;
    const std::string path = dir.path() + "/kmconfig.ini";
    for (const Case& c : cases()) {
        writeFile(path, c.file);
        IniFile ini(path);
        for (const Write& w : c.writes) ini.writeString(w.section, w.key, w.value);
        ini.updateFile();
        EXPECT_EQ(readFile(path), c.rewritten) << c.name;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

// Reading does not create the file, and a store with no file uses Windows-1252.
TEST(IniFileTest, MissingFileGivesAnEmptyStoreAndCreatesNothing) {
    km::test::TempDir dir;
    const std::string path = dir.path() + "/kmconfig.ini";
    IniFile ini(path);
    EXPECT_EQ(ini.readString("UserSettings", "Pswd", "<none>"), "<none>");
    EXPECT_EQ(ini.encoding(), km::IniEncoding::Windows1252);
    EXPECT_FALSE(fs::exists(path));
    // The temporary is built and destroyed at once; it must not throw even though its folder is
    // missing.
    IniFile(dir.path() + "/no-folder/kmconfig.ini");  // a missing folder reads as empty too
}

// A folder at the path exists but cannot be read as a file, so unlike a missing path it raises
// FileOpenError with the system's message.
TEST(IniFileTest, FileThatCannotBeReadRaisesCannotOpen) {
    km::test::TempDir dir;
    const std::string path = dir.path() + "/kmconfig.ini";
    fs::create_directory(path);
    try {
        IniFile ini(path);
        FAIL() << "no error raised";
    } catch (const km::FileOpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + path + "\". Is a directory");
    }
}

// With umask 0, a plain create would keep wider mode bits, yet the file must come out 0600. The
// old mask is restored before the assertions, which can return early.
TEST(IniFileTest, NewFileIsPrivateWhateverTheUmask) {
    km::test::TempDir dir;
    const std::string path = dir.path() + "/kmconfig.ini";
    const mode_t oldMask = umask(0);
    IniFile ini(path);
    ini.writeString("S", "k", "v");
    ini.updateFile();
    umask(oldMask);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// updateFile with no writes still rewrites the file and narrows it from 0644 to 0600.
TEST(IniFileTest, RewrittenFileBecomesPrivate) {
    km::test::TempDir dir;
    const std::string path = dir.path() + "/kmconfig.ini";
    writeFile(path, "[S]\r\nk=v\r\n");
    fs::permissions(path, fs::perms(0644));
    IniFile(path).updateFile();
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
}

// Reading from the missing folder succeeds as an empty store; only the write fails.
TEST(IniFileTest, FolderThatDoesNotExistRaisesCannotCreate) {
    km::test::TempDir dir;
    const std::string path = dir.path() + "/missing/kmconfig.ini";
    IniFile ini(path);
    ini.writeString("S", "k", "v");
    try {
        ini.updateFile();
        FAIL() << "no error raised";
    } catch (const km::FileCreateError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create file \"" + path + "\". No such file or directory");
    }
}

// After the store is read, a non-empty folder takes the path, so the temporary file cannot replace
// it. That temporary must be removed, leaving only the folder.
TEST(IniFileTest, FailedRenameLeavesNoTemporaryFile) {
    km::test::TempDir dir;
    const std::string path = dir.path() + "/kmconfig.ini";
    IniFile ini(path);
    ini.writeString("S", "k", "v");
    fs::create_directory(path);  // taken by a folder once the store was read
    fs::create_directory(path + "/inside");
    EXPECT_THROW(ini.updateFile(), km::FileCreateError);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// FileSizeLimit caps files at 4096 bytes and ignores SIGXFSZ, so writing 100000 characters fails
// with errno EFBIG instead of ending the process. The error must carry that code, the old content
// must remain, and no temporary file may be left behind.
TEST(IniFileTest, FailedWriteLeavesTheOldFileWhole) {
    km::test::TempDir dir;
    const std::string path = dir.path() + "/kmconfig.ini";
    const std::string old = "[UserSettings]\r\nPswd=old\r\n\r\n";
    writeFile(path, old);
    IniFile ini(path);
    ini.writeString("UserSettings", "Pswd", std::string(100000, 'x'));
    {
        km::test::FileSizeLimit limit(4096);
        try {
            ini.updateFile();
            FAIL() << "no error raised";
        } catch (const km::StreamWriteError& e) {
            EXPECT_EQ(std::string(e.what()), "Stream write error");
            EXPECT_EQ(e.code(), EFBIG);
        }
    }
    EXPECT_EQ(readFile(path), old);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

}  // namespace
