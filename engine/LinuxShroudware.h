#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/IShroudwareAx.h"

namespace km::engine {

class Database;
struct Queries;
struct MountPlace;

// What `check` found after the item list was reconciled with the disk.
struct CheckReport {
    int items = 0;
    int locked = 0;
    std::vector<std::string> missing;      // items found neither at their path nor in a store
    std::vector<std::string> unreachable;  // items whose store is not mounted now
    std::vector<std::string> orphans;      // store entries that belong to no item
};

// The hiding engine on Linux. An item is locked by renaming it, in one
// atomic rename that never replaces anything, into a store folder on its own
// filesystem; it is unlocked by renaming it back. The item list lives in an
// SQLite database per application id; the rename is the truth and the list
// follows it, so binding reconciles every item with the disk.
class LinuxShroudware : public IShroudwareAx {
  public:
    explicit LinuxShroudware(std::string dataFolder);
    ~LinuxShroudware() override;

    bool SetCurrentHidingEngine(const std::string& applicationId) override;
    bool ClearWhiteAppList() override;
    bool AddCurProcessToWhiteAppList() override;
    int GetWhiteAppListCount() override;
    bool GetWhiteAppListItem(int index, std::string& item) override;
    bool EnableHiding() override;
    bool IsHidingEnabled() override;
    int Count() override;
    bool GetItemFile(int index, std::string& path) override;
    bool GetItemState(int index, bool& locked) override;
    bool SetItemState(int index, bool locked) override;
    bool HideFile(const std::string& path) override;
    bool UnhideFile(const std::string& path) override;
    bool UnhideAllFiles() override;

    // For the administrator tool: why the last call answered false.
    const std::string& LastRefusal() const { return lastRefusal_; }
    // The index of the item with this path (as given or resolved), or -1.
    int Find(const std::string& path) const;
    // Looks for store entries that no item owns, and lists odd items.
    CheckReport Check();
    // Where the list of the bound application lives.
    const std::string& DatabaseFile() const { return databaseFile_; }

  private:
    struct Item {
        std::int64_t id = 0;
        std::string path;       // as offered; what GetItemFile reports
        std::string canonical;  // folders resolved; where the item lives when unlocked
        std::string entry;      // its place in a store while locked
        bool locked = false;
        int pending = 0;
        mode_t parentMode = 0755;
        uid_t parentUid = 0;
        gid_t parentGid = 0;
        bool unreachable = false;
    };

    void unbind();
    bool openList(const std::string& applicationId);
    void createSchema();
    std::string readOrMakeStoreId();
    void loadItems();
    void loadSettings();
    void reconcile();
    bool refuse(const std::string& why);
    bool isBound() const { return db_ != nullptr; }
    bool validIndex(int index) const;
    // Empty when `canonical`, found at `place`, may become an item, else why not.
    std::string whyNotLockable(const std::string& canonical, const MountPlace& place) const;
    std::string whyNotNewItem(const std::string& canonical) const;
    // The store folder for an item at `place`, or empty with the reason in `why`.
    std::string storeFolderFor(const std::string& canonical, const MountPlace& place,
                               std::string& why);
    bool lockItem(Item& item);
    int renameIntoStore(Item& item, bool newEntry);
    bool refuseOrThrowLockError(const Item& item, int error);
    void unlockItem(Item& item);
    void revealAndRemove(std::size_t index);
    void checkRevealable(const Item& item) const;
    void moveBack(Item& item, const char* foldersMadeStep, const char* renamedStep);
    void writeItemState(const Item& item, bool durable);
    void deleteItem(const Item& item);

    std::string dataFolder_;
    std::string dataFolderCanonical_;
    std::string storeId_;
    std::string ownStore_;
    std::uint64_t ownStoreMount_ = 0;
    std::string databaseFile_;
    int lockFd_ = -1;
    std::unique_ptr<Database> db_;
    std::unique_ptr<Queries> queries_;
    std::vector<Item> items_;
    // The items by resolved path, for finding nested items without a scan.
    std::map<std::string, std::string> pathsByCanonical_;
    std::int64_t nextPosition_ = 0;
    std::vector<std::string> whiteApps_;
    bool hidingEnabled_ = false;
    std::string lastRefusal_;
};

}  // namespace km::engine
