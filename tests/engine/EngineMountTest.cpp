/*
 * Checks, as root only, how the hiding engine treats items on a second filesystem: a tmpfs mounted
 * under a temporary folder for each test. The fixture mounts the tmpfs, then opens the engine on a
 * separate data folder, and tears down in the reverse order so the engine is closed before the
 * mount is detached. The tests show that an item is moved into a .keepmere-store folder on its own
 * mount rather than into the engine's store. They also show that mount points, stores and
 * read-only mounts are refused, and that an item whose store is covered stays locked and listed
 * until the store can be reached again.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/Error.h"
#include "engine/IShroudwareAx.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using km::test::existsNoFollow;
using km::test::folderEntries;
using km::test::makeFolder;
using km::test::readFile;
using km::test::writeFile;

// A filesystem mounted for one test and taken away at its end.
class Mount {
  public:
    // Records a failed mount's errno instead of throwing, so the fixture can skip the test and
    // give the reason when mounting is not allowed.
    Mount(const std::string& source, const std::string& target, const char* type,
          unsigned long flags, const char* options)
        : target_(target) {
        if (mount(source.c_str(), target.c_str(), type, flags, options) == 0) {
            mounted_ = true;
        } else {
            error_ = errno;
        }
    }
    ~Mount() {
        // Only a mount this object made is undone; MNT_DETACH detaches lazily, so teardown does
        // not fail while something under the target is still open.
        if (mounted_) umount2(target_.c_str(), MNT_DETACH);
    }
    // Copying is refused so that two objects never detach the same target.
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    bool mounted() const { return mounted_; }
    // Meaningful only after a failed mount, when error_ holds the errno the constructor saved.
    std::string why() const { return std::strerror(error_); }

  private:
    std::string target_;
    bool mounted_ = false;
    int error_ = 0;
};

class EngineMountTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Mounting needs root, so other users skip rather than fail; GTEST_SKIP in SetUp also
        // skips the test body.
        if (geteuid() != 0) GTEST_SKIP() << "skipped: mounting a tmpfs needs root";
        data = dir.path() + "/data";
        mnt = dir.path() + "/mnt";
        makeFolder(mnt);
        // The small tmpfs, at mode 0755, gives each test its own filesystem, apart from the one
        // holding the engine's data folder.
        tmpfs = std::make_unique<Mount>("keepmere-test", mnt, "tmpfs", 0, "size=8m,mode=0755");
        if (!tmpfs->mounted())
            GTEST_SKIP() << "skipped: cannot mount a tmpfs here: " << tmpfs->why();
        // Bound last, so a test skipped above never opens an engine.
        engine = km::test::openEngine(data);
    }
    void TearDown() override {
        // The engine is closed before the tmpfs is detached, the reverse of SetUp.
        engine.reset();
        tmpfs.reset();
    }
    // Gives the single store folder inside the tmpfs's store root, or an empty string when there
    // are zero or several, so a test can check for one store with empty().
    std::string mountStore() {
        const auto ids = folderEntries(mnt + "/.keepmere-store");
        return ids.size() == 1 ? mnt + "/.keepmere-store/" + ids[0] : "";
    }
    // The same lookup for the store under the engine's own data folder; with no store there it
    // gives an empty string, whose listing is empty too.
    std::string ownStore() {
        const auto ids = folderEntries(data + "/engine/store");
        return ids.size() == 1 ? data + "/engine/store/" + ids[0] : "";
    }

    km::test::TempDir dir;
    std::string data, mnt;
    std::unique_ptr<Mount> tmpfs;
    std::unique_ptr<km::IShroudwareAx> engine;
};

TEST_F(EngineMountTest, ItemOnAnotherFilesystemGoesToThatFilesystemsStore) {
    makeFolder(mnt + "/photos");
    writeFile(mnt + "/photos/beach.jpg", "waves");
    // Taken before locking and compared after unlocking, to show the tree came back unchanged.
    const auto before = km::test::snapshot(mnt + "/photos");

    ASSERT_TRUE(engine->HideFile(mnt + "/photos"));
    EXPECT_FALSE(existsNoFollow(mnt + "/photos"));
    const std::string store = mountStore();
    ASSERT_FALSE(store.empty());
    // Both the per-mount store root and the store inside it must be private to the owner.
    for (const std::string& folder : {mnt + "/.keepmere-store", store}) {
        struct stat st {};
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0700u) << folder;
    }
    const auto entries = folderEntries(store);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(readFile(store + "/" + entries[0] + "/beach.jpg"), "waves");
    // The engine's own store holds nothing, so the item was not moved across filesystems.
    EXPECT_TRUE(folderEntries(ownStore()).empty());

    // Index 0 is the only item; unlocking moves it back and leaves its store empty.
    ASSERT_TRUE(engine->SetItemState(0, false));
    EXPECT_EQ(km::test::snapshot(mnt + "/photos"), before);
    EXPECT_TRUE(folderEntries(store).empty());
}

TEST_F(EngineMountTest, RefusesMountPointsStoresAndReadOnlyFilesystems) {
    writeFile(mnt + "/kept.txt", "k");
    writeFile(mnt + "/other.txt", "o");
    // One item is locked first, so that a store exists on the mount to be refused below and the
    // final count can be checked as 1.
    ASSERT_TRUE(engine->HideFile(mnt + "/other.txt"));
    EXPECT_FALSE(engine->HideFile(mnt));
    EXPECT_FALSE(engine->HideFile(mnt + "/.keepmere-store"));
    EXPECT_FALSE(engine->HideFile(mountStore()));

    // A remount with no source or type changes only the flags of the tmpfs already mounted there.
    ASSERT_EQ(mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    // Locking fails on the read-only mount, and the file stays as it was.
    EXPECT_FALSE(engine->HideFile(mnt + "/kept.txt"));
    EXPECT_EQ(readFile(mnt + "/kept.txt"), "k");
    EXPECT_EQ(engine->Count(), 1);
}

TEST_F(EngineMountTest, FolderBoundElsewhereUsesTheStoreOfThatMount) {
    // The same filesystem as the engine's own store, reached through a bind
    // mount: a rename may not cross mounts, so the store is made there.
    const std::string source = dir.path() + "/source";
    const std::string bound = dir.path() + "/bound";
    makeFolder(source);
    makeFolder(bound);
    writeFile(source + "/letter.txt", "dear");
    Mount bind(source, bound, nullptr, MS_BIND, nullptr);
    ASSERT_TRUE(bind.mounted()) << bind.why();

    ASSERT_TRUE(engine->HideFile(bound + "/letter.txt"));
    // The file is gone from the source as well, since both paths show the same folder.
    EXPECT_FALSE(existsNoFollow(source + "/letter.txt"));
    EXPECT_TRUE(existsNoFollow(bound + "/.keepmere-store"));
    ASSERT_TRUE(engine->UnhideFile(bound + "/letter.txt"));
    EXPECT_EQ(readFile(source + "/letter.txt"), "dear");
}

TEST_F(EngineMountTest, ItemWhoseStoreIsNotMountedStaysLockedAndListed) {
    writeFile(mnt + "/travel.txt", "tickets");
    ASSERT_TRUE(engine->HideFile(mnt + "/travel.txt"));
    // Closed so the engine can be opened again while the cover is mounted, reading its list
    // afresh.
    engine.reset();
    {
        // Another filesystem mounted over it hides the store, as when a
        // removable disk is not plugged in.
        Mount cover("cover", mnt, "tmpfs", 0, "size=1m");
        ASSERT_TRUE(cover.mounted()) << cover.why();
        engine = km::test::openEngine(data);
        // The list lives in the data folder, so the item is still counted though its store cannot
        // be seen.
        ASSERT_EQ(engine->Count(), 1);
        bool locked = false;
        ASSERT_TRUE(engine->GetItemState(0, locked));
        EXPECT_TRUE(locked);
        // Unhiding by path raises km::Error, while UnhideAllFiles reports failure by returning
        // false; neither one drops the item.
        EXPECT_THROW(engine->UnhideFile(mnt + "/travel.txt"), km::Error);
        EXPECT_FALSE(engine->UnhideAllFiles());
        EXPECT_EQ(engine->Count(), 1);
        // Closed inside the block, so no engine is open when the cover's destructor detaches it.
        engine.reset();
    }
    // With the cover gone the original store is visible again, and a fresh engine can reveal the
    // file.
    engine = km::test::openEngine(data);
    ASSERT_TRUE(engine->UnhideAllFiles());
    EXPECT_EQ(readFile(mnt + "/travel.txt"), "tickets");
}

}  // namespace
