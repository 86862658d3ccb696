/*
 * Exercises the hiding engine through its IShroudwareAx interface on ordinary folders: binding to
 * a data folder, the list of allowed programs, locking and unlocking items of many kinds,
 * refusals, and what errors leave in the list. The EngineTest fixture opens an engine on a fresh
 * data folder for each test, and its reopen() shows that the list, its order and each item's
 * locked state are kept on disk. Items are compared with snapshot() before locking and after
 * unlocking, so a round trip must keep names, modes, owners, times and content. Indexes follow the
 * order in which items were locked, and an item stays listed while unlocked until it is unhidden.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>

#include "core/Error.h"
#include "engine/IShroudwareAx.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using km::test::existsNoFollow;
using km::test::makeFolder;
using km::test::snapshot;
using km::test::writeFile;

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        data = dir.path() + "/data";
        work = dir.path() + "/work";
        makeFolder(work);
        engine = km::test::openEngine(data);
    }
    // The old engine is reset before the new one binds, because only one engine at a time may bind
    // to a list.
    void reopen() {
        engine.reset();
        engine = km::test::openEngine(data);
    }
    // Uses EXPECT rather than ASSERT so it can return a value; a failed lookup is recorded, and
    // the item reads as unlocked.
    bool lockedAt(int index) {
        bool locked = false;
        EXPECT_TRUE(engine->GetItemState(index, locked));
        return locked;
    }

    km::test::TempDir dir;
    std::string data, work;
    std::unique_ptr<km::IShroudwareAx> engine;
};

TEST_F(EngineTest, ProgramStartUpLeavesOnlyItselfAllowedAndHidingOn) {
    EXPECT_TRUE(engine->ClearWhiteAppList());
    EXPECT_TRUE(engine->AddCurProcessToWhiteAppList());
    EXPECT_TRUE(engine->EnableHiding());
    EXPECT_TRUE(engine->IsHidingEnabled());
    ASSERT_EQ(engine->GetWhiteAppListCount(), 1);
    std::string item;
    ASSERT_TRUE(engine->GetWhiteAppListItem(0, item));
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    // readlink adds no terminating zero, so the string is built from the length it returned.
    EXPECT_EQ(item, std::string(self, static_cast<size_t>(n)));

    reopen();  // a later start clears what the earlier one allowed
    EXPECT_TRUE(engine->IsHidingEnabled());
    EXPECT_EQ(engine->GetWhiteAppListCount(), 1);
    EXPECT_TRUE(engine->ClearWhiteAppList());
    EXPECT_EQ(engine->GetWhiteAppListCount(), 0);
    // Index 0 is refused once the list is empty.
    EXPECT_FALSE(engine->GetWhiteAppListItem(0, item));
}

// Binding must fail when the data folder lies under a plain file, when the engine folder can be
// read by others (0755), and when the list file holds 4096 bytes that are not a database.
TEST(EngineBindingTest, AnswersFalseWhenNoListCanBeOpened) {
    km::test::TempDir dir;
    const std::string blocker = dir.path() + "/plain-file";
    writeFile(blocker, "x");
    EXPECT_FALSE(km::createShroudware(blocker + "/data")->SetCurrentHidingEngine("keepmere"));
    const std::string open = dir.path() + "/open";
    makeFolder(open);
    makeFolder(open + "/engine", 0755);  // a list others could read
    EXPECT_FALSE(km::createShroudware(open)->SetCurrentHidingEngine("keepmere"));
    const std::string corrupt = dir.path() + "/corrupt";
    makeFolder(corrupt, 0700);
    makeFolder(corrupt + "/engine", 0700);
    writeFile(corrupt + "/engine/keepmere.sqlite", std::string(4096, 'x'));
    EXPECT_FALSE(km::createShroudware(corrupt)->SetCurrentHidingEngine("keepmere"));
    // Recorded first, so the checks below show that an empty or relative data folder makes nothing
    // at the root or in the current folder.
    const bool rootHadEngineFolder = existsNoFollow("/engine");
    EXPECT_FALSE(km::createShroudware("")->SetCurrentHidingEngine("keepmere"));
    EXPECT_FALSE(km::createShroudware("relative/data")->SetCurrentHidingEngine("keepmere"));
    EXPECT_EQ(existsNoFollow("/engine"), rootHadEngineFolder);
    EXPECT_FALSE(existsNoFollow("relative"));
    // App ids that are empty, hold a slash, climb with .. or start with a dot are refused.
    for (const char* badId : {"", "../escape", "a/b", ".hidden"})
        EXPECT_FALSE(km::createShroudware(dir.path())->SetCurrentHidingEngine(badId)) << badId;
}

// While one engine holds the list for an app id, a second bind with that id fails; a different id
// still binds, and once the first engine is reset the id binds again.
TEST(EngineBindingTest, OneEngineAtATimePerList) {
    km::test::TempDir dir;
    auto first = km::test::openEngine(dir.path());
    EXPECT_FALSE(km::createShroudware(dir.path())->SetCurrentHidingEngine("keepmere"));
    EXPECT_TRUE(km::createShroudware(dir.path())->SetCurrentHidingEngine("other-app"));
    first.reset();
    EXPECT_TRUE(km::createShroudware(dir.path())->SetCurrentHidingEngine("keepmere"));
}

// SetCurrentHidingEngine is never called, so every call answers false or zero.
TEST(EngineBindingTest, UnboundEngineAnswersFalse) {
    auto engine = km::createShroudware("/nonexistent");
    std::string path;
    bool state = false;
    EXPECT_EQ(engine->Count(), 0);
    EXPECT_FALSE(engine->HideFile("/tmp"));
    EXPECT_FALSE(engine->GetItemFile(0, path));
    EXPECT_FALSE(engine->GetItemState(0, state));
    EXPECT_FALSE(engine->SetItemState(0, true));
    EXPECT_FALSE(engine->UnhideFile("/tmp"));
}

// One kind of item for the round trip: a label for the trace, the name it is made under in the
// work folder, and a maker that builds it with set modes.
struct Kind {
    const char* label;
    std::string name;
    std::function<void(const std::string&)> make;
};

const std::vector<Kind>& kinds() {
    // Built once on first use; most kinds get modes other than the default, so a round trip that
    // lost a mode would show in the snapshot.
    static const std::vector<Kind> all = {
        {"file", "plain.txt", [](const std::string& p) { writeFile(p, "hello\n", 0640); }},
        {"folder", "folder",
         [](const std::string& p) {
             makeFolder(p, 0750);
             // Building the string from a length keeps the zero byte, at which a C string would
             // end.
             writeFile(p + "/inner.bin", std::string("\0\1\2", 3), 0600);
             makeFolder(p + "/sub", 0700);
             writeFile(p + "/sub/deep.txt", "deep");
         }},
        {"empty folder", "empty", [](const std::string& p) { makeFolder(p, 0711); }},
        {"spaces", "name with  spaces.doc", [](const std::string& p) { writeFile(p, "s"); }},
        {"newline", "line\nbreak", [](const std::string& p) { writeFile(p, "n"); }},
        {"not UTF-8", std::string("caf\xe9\xff-\x80"),
         [](const std::string& p) { writeFile(p, "b"); }},
        {"another owner", "theirs.txt",
         [](const std::string& p) {
             // As root, this file ends up owned by uid and gid 4321, so the round trip must keep
             // an owner other than the one running the engine.
             writeFile(p, "t", 0604);
             // Only root can give a file away; others keep their own.
             if (geteuid() == 0 && lchown(p.c_str(), 4321, 4321) != 0)
                 throw std::runtime_error("lchown");
         }},
    };
    return all;
}

// Each kind is made, locked, unlocked, locked again and unhidden in turn; the index is read from
// Count() before locking, so the new item must land at the end, and Count() must return to that
// value once it is unhidden.
TEST_F(EngineTest, RoundTripKeepsEveryKindOfItemExactly) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.label);
        const std::string path = work + "/" + kind.name;
        kind.make(path);
        const auto before = snapshot(path);
        const int index = engine->Count();

        ASSERT_TRUE(engine->HideFile(path));
        EXPECT_EQ(engine->Count(), index + 1);
        EXPECT_FALSE(existsNoFollow(path));
        std::string listed;
        ASSERT_TRUE(engine->GetItemFile(index, listed));
        EXPECT_EQ(listed, path);
        // A freshly hidden item starts locked.
        EXPECT_TRUE(lockedAt(index));

        // Unlocking reveals the item but keeps it listed; locking again hides it at the same
        // index.
        ASSERT_TRUE(engine->SetItemState(index, false));
        EXPECT_FALSE(lockedAt(index));
        EXPECT_EQ(snapshot(path), before);

        ASSERT_TRUE(engine->SetItemState(index, true));
        EXPECT_FALSE(existsNoFollow(path));
        EXPECT_TRUE(lockedAt(index));

        ASSERT_TRUE(engine->UnhideFile(path));
        EXPECT_EQ(engine->Count(), index);
        EXPECT_EQ(snapshot(path), before);
    }
}

// The link is moved as the link itself: its target folder and contents stay untouched while it is
// locked and after.
TEST_F(EngineTest, SymbolicLinkIsLockedAsTheLinkItself) {
    const std::string target = work + "/target";
    const std::string link = work + "/link";
    makeFolder(target);
    writeFile(target + "/kept.txt", "kept");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const auto linkBefore = snapshot(link);
    const auto targetBefore = snapshot(target);

    ASSERT_TRUE(engine->HideFile(link));
    EXPECT_FALSE(existsNoFollow(link));
    EXPECT_EQ(snapshot(target), targetBefore);
    ASSERT_TRUE(engine->UnhideFile(link));
    EXPECT_EQ(snapshot(link), linkBefore);
    EXPECT_EQ(snapshot(target), targetBefore);
}

TEST_F(EngineTest, PathOfFourThousandBytesWorks) {
    std::string path = work;
    const std::string component(200, 'd');
    // The loop stops at least 20 bytes short of 4000, so the last name is between 20 and 220 bytes
    // and stays under the name limit. For example, a 40-byte work path gets 19 folders of 201
    // bytes, reaching 3859, and then a 140-byte file name.
    while (path.size() + component.size() + 1 < 4000 - 20) {
        path += "/" + component;
        makeFolder(path);
    }
    path += "/" + std::string(4000 - path.size() - 1, 'f');
    ASSERT_EQ(path.size(), 4000u);
    writeFile(path, "far down");
    ASSERT_TRUE(engine->HideFile(path));
    EXPECT_FALSE(existsNoFollow(path));
    // Reopening shows the whole 4000-byte path was stored in the list.
    reopen();
    std::string listed;
    ASSERT_TRUE(engine->GetItemFile(0, listed));
    EXPECT_EQ(listed, path);
    ASSERT_TRUE(engine->SetItemState(0, false));
    EXPECT_EQ(km::test::readFile(path), "far down");
}

// Two items are listed first, one of them unlocked, so each refused path below is checked not to
// add a third.
TEST_F(EngineTest, RefusesWhatCannotBecomeAnItem) {
    makeFolder(work + "/listed");
    writeFile(work + "/listed/inside.txt", "i");
    makeFolder(work + "/outer");
    makeFolder(work + "/outer/held");
    writeFile(work + "/free.txt", "f");
    ASSERT_TRUE(engine->HideFile(work + "/listed"));
    ASSERT_TRUE(engine->HideFile(work + "/outer/held"));
    ASSERT_TRUE(engine->SetItemState(0, false));  // an unlocked item is still in the list

    const std::string refused[] = {
        work + "/listed",                             // already in the list
        work + "/listed/",                            // the same, written differently
        work + "/listed/inside.txt",                  // inside a listed item
        work + "/outer",                              // holding a listed item
        work + "/missing",                            // does not exist
        "free.txt",                                   // not a full path
        "/",                                          // the root of everything
        work + "/.",                                  // not a name
        data,                                         // the engine's own folder
        data + "/engine",                             // holds the list and the store
        dir.path(),                                   // holds the engine's folder
        work + std::string("/free.txt\0", 10) + "x",  // a zero byte ends a system path early
    };
    for (const std::string& path : refused) {
        EXPECT_FALSE(engine->HideFile(path)) << path;
        EXPECT_EQ(engine->Count(), 2) << path;
    }
    // Refusals leave both the holding folder and the file inside a listed item in place.
    EXPECT_TRUE(existsNoFollow(work + "/outer"));
    EXPECT_TRUE(existsNoFollow(work + "/listed/inside.txt"));
}

// The data folder is given through a symlink, yet the engine still refuses the real folder and its
// engine subfolder, which are reached without the link.
TEST(EngineDataFolderTest, FolderReachedThroughALinkIsStillTheEnginesOwn) {
    km::test::TempDir dir;
    const std::string real = dir.path() + "/real-data";
    const std::string link = dir.path() + "/data-link";
    makeFolder(real);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    auto engine = km::test::openEngine(link);
    EXPECT_FALSE(engine->HideFile(real + "/engine"));
    EXPECT_FALSE(engine->HideFile(real));
    // The list file for the default app id is still in place after both refusals.
    EXPECT_TRUE(existsNoFollow(real + "/engine/keepmere.sqlite"));
}

// Store folders are 0700 and owned by the effective user, and a locked item's entry name does not
// contain its original name.
TEST_F(EngineTest, StoreIsPrivateAndTellsNothingOfItsItems) {
    writeFile(work + "/secret-name.txt", "s");
    ASSERT_TRUE(engine->HideFile(work + "/secret-name.txt"));
    const std::string stores = data + "/engine/store";
    const auto ids = km::test::folderEntries(stores);
    ASSERT_EQ(ids.size(), 1u);
    const std::string store = stores + "/" + ids[0];
    for (const std::string& folder : {stores, store}) {
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
        EXPECT_EQ(st.st_uid, geteuid());
    }
    const auto entries = km::test::folderEntries(store);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].find("secret"), std::string::npos);
    EXPECT_EQ(km::test::readFile(store + "/" + entries[0]), "s");
    // Neither a store entry nor the store itself can be locked.
    EXPECT_FALSE(engine->HideFile(store + "/" + entries[0]));
    EXPECT_FALSE(engine->HideFile(store));
}

// rmdir succeeds only because the store is empty while its one item is unlocked; locking again
// must make the store anew.
TEST_F(EngineTest, StoreRemovedWhileItsItemIsUnlockedIsMadeAgain) {
    writeFile(work + "/note", "n");
    ASSERT_TRUE(engine->HideFile(work + "/note"));
    ASSERT_TRUE(engine->SetItemState(0, false));
    const std::string stores = data + "/engine/store";
    ASSERT_EQ(rmdir((stores + "/" + km::test::folderEntries(stores).at(0)).c_str()), 0);

    ASSERT_TRUE(engine->SetItemState(0, true));
    EXPECT_FALSE(existsNoFollow(work + "/note"));
    ASSERT_TRUE(engine->SetItemState(0, false));
    EXPECT_EQ(km::test::readFile(work + "/note"), "n");
}

// With something standing at an item's path, both ways of unlocking throw km::Error naming the
// obstacle, keep the item listed and locked, and leave the newcomer as it was.
TEST_F(EngineTest, UnlockingOntoATakenPathKeepsBothAndSaysWhatIsInTheWay) {
    const std::string path = work + "/report.txt";
    writeFile(path, "original");
    ASSERT_TRUE(engine->HideFile(path));
    writeFile(path, "newcomer");

    // Each attempt must throw; ADD_FAILURE records the case in which it returns instead.
    const std::function<void()> attempts[] = {
        [&] { engine->SetItemState(0, false); },
        [&] { engine->UnhideFile(path); },
    };
    for (const auto& attempt : attempts) {
        try {
            attempt();
            ADD_FAILURE() << "no error raised";
        } catch (const km::Error& e) {
            EXPECT_NE(std::string(e.what()).find("a file now stands at that path"),
                      std::string::npos)
                << e.what();
        }
        EXPECT_EQ(engine->Count(), 1);
        EXPECT_TRUE(lockedAt(0));
        EXPECT_EQ(km::test::readFile(path), "newcomer");
    }
    EXPECT_FALSE(engine->UnhideAllFiles());
    EXPECT_EQ(engine->Count(), 1);
    EXPECT_TRUE(lockedAt(0));

    // Once the path is clear, unlocking brings the original back.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(engine->SetItemState(0, false));
    EXPECT_EQ(km::test::readFile(path), "original");
}

// UnhideAllFiles reveals a and c but returns false for b, which stays as the only item, locked, at
// index 0.
TEST_F(EngineTest, UnhideAllRevealsWhatItCanAndKeepsTheRestLocked) {
    for (const char* name : {"a", "b", "c"}) writeFile(work + "/" + name, name);
    for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(engine->HideFile(work + "/" + name));
    writeFile(work + "/b", "in the way");
    EXPECT_FALSE(engine->UnhideAllFiles());
    EXPECT_EQ(km::test::itemPaths(*engine), std::vector<std::string>{work + "/b"});
    EXPECT_TRUE(lockedAt(0));
    EXPECT_EQ(km::test::readFile(work + "/a"), "a");
    EXPECT_EQ(km::test::readFile(work + "/c"), "c");

    ASSERT_EQ(unlink((work + "/b").c_str()), 0);
    EXPECT_TRUE(engine->UnhideAllFiles());
    EXPECT_EQ(engine->Count(), 0);
    EXPECT_EQ(km::test::readFile(work + "/b"), "b");
}

// Sets or clears the immutable flag, which makes even root's renames fail.
bool setImmutable(const std::string& path, bool on) {
    // O_NOFOLLOW makes open fail on a symlink, so flags are only changed on the named item; a
    // failed open or ioctl, as without root or on a filesystem lacking the flag, gives false.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return false;
    int flags = 0;
    // The current flags are read first, so only the immutable bit changes.
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

// An immutable file cannot be renamed even by root, so locking fails with EPERM; the message must
// be exactly "Cannot lock", the quoted path and the strerror text, and no item is added.
TEST_F(EngineTest, SystemFailureRaisesAnErrorNamingThePathAndTheReason) {
    const std::string path = work + "/pinned.txt";
    writeFile(path, "p");
    if (!setImmutable(path, true)) GTEST_SKIP() << "skipped: no immutable flag here (needs root)";
    try {
        engine->HideFile(path);
        ADD_FAILURE() << "no error raised";
    } catch (const km::SystemError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot lock \"" + path + "\": " + std::strerror(EPERM));
    }
    EXPECT_EQ(engine->Count(), 0);
    // Cleared so the same file can be locked for the second half and the temporary folder removed
    // afterwards.
    ASSERT_TRUE(setImmutable(path, false));

    // The same while unlocking: the item stays locked in its store.
    ASSERT_TRUE(engine->HideFile(path));
    const std::string stores = data + "/engine/store";
    // With one item locked, the only store and its only entry are that item.
    const std::string store = stores + "/" + km::test::folderEntries(stores).at(0);
    const std::string entry = store + "/" + km::test::folderEntries(store).at(0);
    ASSERT_TRUE(setImmutable(entry, true));
    EXPECT_THROW(engine->SetItemState(0, false), km::SystemError);
    EXPECT_TRUE(lockedAt(0));
    EXPECT_FALSE(existsNoFollow(path));
    ASSERT_TRUE(setImmutable(entry, false));
    // After reopening the item is still recorded as locked, so the failed unlock did not change
    // the stored state.
    reopen();
    EXPECT_TRUE(lockedAt(0));
    ASSERT_TRUE(engine->SetItemState(0, false));
    EXPECT_EQ(km::test::readFile(path), "p");
}

TEST_F(EngineTest, MissingParentFolderIsMadeAgainAsItWas) {
    const std::string parent = work + "/parent";
    makeFolder(parent, 0750);
    // chmod sets 0751 exactly, which mkdir's mode could not promise under a umask; the parent must
    // come back with that mode.
    ASSERT_EQ(chmod(parent.c_str(), 0751), 0);
    writeFile(parent + "/child.txt", "c");
    ASSERT_TRUE(engine->HideFile(parent + "/child.txt"));
    ASSERT_EQ(rmdir(parent.c_str()), 0);
    // Both the parent and the work folder are removed, so unlocking has to make two levels again.
    ASSERT_EQ(rmdir(work.c_str()), 0);

    ASSERT_TRUE(engine->SetItemState(0, false));
    EXPECT_EQ(km::test::readFile(parent + "/child.txt"), "c");
    struct stat st {};
    ASSERT_EQ(stat(parent.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
}

TEST_F(EngineTest, ListSurvivesReopenInOrderWithStates) {
    std::vector<std::string> paths;
    for (const char* name : {"zeta", "alpha", "mid"}) {
        paths.push_back(work + "/" + name);
        writeFile(paths.back(), name);
        ASSERT_TRUE(engine->HideFile(paths.back()));
    }
    // Alpha, at index 1, is unlocked; unhiding zeta then closes the gap, so alpha moves to 0, mid
    // to 1, and the item locked last is appended at 2.
    ASSERT_TRUE(engine->SetItemState(1, false));
    ASSERT_TRUE(engine->UnhideFile(paths[0]));
    writeFile(work + "/last", "l");
    ASSERT_TRUE(engine->HideFile(work + "/last"));

    reopen();
    EXPECT_EQ(km::test::itemPaths(*engine),
              (std::vector<std::string>{paths[1], paths[2], work + "/last"}));
    EXPECT_FALSE(lockedAt(0));
    EXPECT_TRUE(lockedAt(1));
    EXPECT_TRUE(lockedAt(2));
}

// A list under another app id in the same data folder is separate; each engine is reset before the
// next binds.
TEST_F(EngineTest, ListsArePerApplication) {
    writeFile(work + "/mine", "m");
    ASSERT_TRUE(engine->HideFile(work + "/mine"));
    engine.reset();
    auto other = km::test::openEngine(data, "another-app");
    EXPECT_EQ(other->Count(), 0);
    other.reset();
    engine = km::test::openEngine(data);
    EXPECT_EQ(engine->Count(), 1);
}

// On an empty list, indexes -1, 0 and 1 are all refused; unhiding a path never listed returns
// false rather than throwing.
TEST_F(EngineTest, IndexOutsideTheListIsRefused) {
    std::string path;
    bool state = false;
    for (int index : {-1, 0, 1}) {
        EXPECT_FALSE(engine->GetItemFile(index, path));
        EXPECT_FALSE(engine->GetItemState(index, state));
        EXPECT_FALSE(engine->SetItemState(index, true));
    }
    EXPECT_FALSE(engine->UnhideFile(work + "/never-listed"));
}

}  // namespace
