#include "engine/LinuxShroudware.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>

#include "core/DataFolder.h"
#include "core/Error.h"
#include "engine/FileSystem.h"
#include "engine/Sqlite.h"
#include "engine/StepHook.h"

namespace km::engine {

namespace {

constexpr const char* kMountStoreName = ".keepmere-store";

// What an operation was doing when it was interrupted; settled at binding.
enum Pending { kNone = 0, kAdding = 1, kRemoving = 2 };

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

bool isValidApplicationId(const std::string& id) {
    if (id.empty() || id.size() > 64 || id[0] == '.') return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

std::string describe(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISLNK(st.st_mode)) return "a symbolic link";
    if (S_ISREG(st.st_mode)) return "a file";
    return "another item";
}

// Rename failures that mean "this item cannot be locked here" rather than
// a fault: a mount point, a read-only filesystem, another filesystem, gone.
bool meansNotLockable(int error) {
    return error == EBUSY || error == EROFS || error == EXDEV || error == ENOENT ||
           error == ENOTDIR || error == EINVAL;
}

// Writes a new store entry name to disk before the rename that uses it:
// only the list knows which item an opaque entry is, so that knowledge must
// outlive even a power cut. State changes need no such care, because the
// disk itself tells the state when the engine binds.
class DurableWrites {
  public:
    explicit DurableWrites(Database& db) : db_(db) { db_.execute("PRAGMA synchronous=FULL"); }
    ~DurableWrites() {
        sqlite3_exec(db_.handle(), "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    }
    DurableWrites(const DurableWrites&) = delete;
    DurableWrites& operator=(const DurableWrites&) = delete;

  private:
    Database& db_;
};

}  // namespace

struct Queries {
    explicit Queries(Database& db)
        : insertItem(
              db,
              "INSERT INTO items(position, path, canonical, entry, locked, pending,"
              " parent_mode, parent_uid, parent_gid) VALUES(?1, ?2, ?3, ?4, 1, 1, ?5, ?6, ?7)"),
          updateItem(db, "UPDATE items SET entry = ?1, locked = ?2, pending = ?3 WHERE id = ?4"),
          deleteItem(db, "DELETE FROM items WHERE id = ?1"),
          selectItems(db,
                      "SELECT id, path, canonical, entry, locked, pending, parent_mode, parent_uid,"
                      " parent_gid, position FROM items ORDER BY position"),
          setSetting(db, "INSERT OR REPLACE INTO settings(name, value) VALUES(?1, ?2)"),
          getSetting(db, "SELECT value FROM settings WHERE name = ?1"),
          clearWhiteApps(db, "DELETE FROM white_apps"),
          addWhiteApp(db, "INSERT INTO white_apps(executable, pid) VALUES(?1, ?2)"),
          selectWhiteApps(db, "SELECT executable FROM white_apps ORDER BY position") {}

    Statement insertItem, updateItem, deleteItem, selectItems;
    Statement setSetting, getSetting;
    Statement clearWhiteApps, addWhiteApp, selectWhiteApps;
};

LinuxShroudware::LinuxShroudware(std::string dataFolder) : dataFolder_(std::move(dataFolder)) {}

LinuxShroudware::~LinuxShroudware() { unbind(); }

void LinuxShroudware::unbind() {
    queries_.reset();
    if (db_)
        sqlite3_wal_checkpoint_v2(db_->handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr,
                                  nullptr);
    db_.reset();
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
    items_.clear();
    pathsByCanonical_.clear();
    whiteApps_.clear();
    hidingEnabled_ = false;
    nextPosition_ = 0;
}

bool LinuxShroudware::refuse(const std::string& why) {
    lastRefusal_ = why;
    return false;
}

// ---- binding ---------------------------------------------------------------

bool LinuxShroudware::SetCurrentHidingEngine(const std::string& applicationId) {
    lastRefusal_.clear();
    unbind();
    if (!isValidApplicationId(applicationId))
        return refuse("the application id " + quoted(applicationId) + " is not valid");
    bool opened = false;
    try {
        opened = openList(applicationId);
    } catch (const Error& e) {
        refuse(e.what());
    }
    if (!opened) {
        unbind();
        return false;
    }
    try {
        reconcile();
    } catch (...) {
        unbind();  // a list that was not settled with the disk is not used
        throw;
    }
    return true;
}

bool LinuxShroudware::openList(const std::string& applicationId) {
    // Without a full path every folder of the engine would land elsewhere
    // (an empty one would put them at the root).
    if (dataFolder_.empty() || dataFolder_[0] != '/')
        return refuse("the data folder " + quoted(dataFolder_) + " is not a full path");
    try {
        // The list names every locked item, so its folder is as private as a store.
        makeFolders(dataFolder_, 0700);
        const std::string why = preparePrivateFolder(dataFolder_ + "/engine");
        if (!why.empty()) return refuse(why);
    } catch (const Error& e) {
        return refuse(e.what());
    }
    // Every path of the engine's own is kept fully resolved, so that no item
    // can be taken from inside it under another name.
    dataFolderCanonical_ = resolvedFolder(dataFolder_);
    if (dataFolderCanonical_.empty()) return refuse("the data folder cannot be resolved");
    const std::string engineFolder = dataFolderCanonical_ + "/engine";

    // One engine per list at a time: each keeps the list in memory.
    const std::string lockFile = engineFolder + "/" + applicationId + ".lock";
    lockFd_ = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0) return refuse("cannot open " + quoted(lockFile) + ": " + std::strerror(errno));
    if (flock(lockFd_, LOCK_EX | LOCK_NB) != 0)
        return refuse("the item list of " + quoted(applicationId) +
                      " is in use by another running program");

    databaseFile_ = engineFolder + "/" + applicationId + ".sqlite";
    try {
        db_ = std::make_unique<Database>(databaseFile_);
        // This engine alone uses the list while it is bound (see the lock
        // above), so SQLite need not share its locks with anyone.
        db_->execute("PRAGMA locking_mode=EXCLUSIVE");
        db_->execute("PRAGMA journal_mode=WAL");
        db_->execute("PRAGMA synchronous=NORMAL");
        // Each checkpoint flushes to disk; every few thousand changes is
        // plenty, and unbinding folds the log back into the database.
        db_->execute("PRAGMA wal_autocheckpoint=8192");
        createSchema();
    } catch (const Error& e) {
        return refuse(e.what());
    }
    queries_ = std::make_unique<Queries>(*db_);
    storeId_ = readOrMakeStoreId();

    const std::string storesFolder = engineFolder + "/store";
    ownStore_ = storesFolder + "/" + storeId_;
    for (const std::string& folder : {storesFolder, ownStore_}) {
        const std::string why = preparePrivateFolder(folder);
        if (!why.empty()) return refuse(why);
    }
    ownStoreMount_ = mountPlaceOf(ownStore_).mountId;
    loadSettings();
    loadItems();
    return true;
}

void LinuxShroudware::createSchema() {
    db_->execute(
        "CREATE TABLE IF NOT EXISTS settings(name TEXT PRIMARY KEY, value BLOB) WITHOUT ROWID;"
        "CREATE TABLE IF NOT EXISTS items("
        " id INTEGER PRIMARY KEY, position INTEGER NOT NULL, path BLOB NOT NULL,"
        " canonical BLOB NOT NULL, entry BLOB NOT NULL, locked INTEGER NOT NULL,"
        " pending INTEGER NOT NULL, parent_mode INTEGER NOT NULL,"
        " parent_uid INTEGER NOT NULL, parent_gid INTEGER NOT NULL);"
        "CREATE INDEX IF NOT EXISTS items_by_position ON items(position);"
        "CREATE TABLE IF NOT EXISTS white_apps("
        " position INTEGER PRIMARY KEY, executable BLOB NOT NULL, pid INTEGER NOT NULL);");
}

std::string LinuxShroudware::readOrMakeStoreId() {
    // The store folders of this list are named by a random id, so several
    // lists of one user can share the store of a filesystem.
    queries_->getSetting.bindBytes(1, "store_id");
    std::string id;
    if (queries_->getSetting.step()) id = queries_->getSetting.bytes(0);
    queries_->getSetting.reset();
    if (!id.empty()) return id;
    id = opaqueName();
    DurableWrites durable(*db_);
    queries_->setSetting.bindBytes(1, "store_id").bindBytes(2, id).run();
    return id;
}

void LinuxShroudware::loadSettings() {
    queries_->getSetting.bindBytes(1, "hiding");
    hidingEnabled_ = queries_->getSetting.step() && queries_->getSetting.bytes(0) == "1";
    queries_->getSetting.reset();
    Statement& apps = queries_->selectWhiteApps;
    while (apps.step()) whiteApps_.push_back(apps.bytes(0));
    apps.reset();
}

void LinuxShroudware::loadItems() {
    Statement& rows = queries_->selectItems;
    while (rows.step()) {
        Item item;
        item.id = rows.integer(0);
        item.path = rows.bytes(1);
        item.canonical = rows.bytes(2);
        item.entry = rows.bytes(3);
        item.locked = rows.integer(4) != 0;
        item.pending = static_cast<int>(rows.integer(5));
        item.parentMode = static_cast<mode_t>(rows.integer(6));
        item.parentUid = static_cast<uid_t>(rows.integer(7));
        item.parentGid = static_cast<gid_t>(rows.integer(8));
        nextPosition_ = std::max(nextPosition_, rows.integer(9) + 1);
        items_.push_back(std::move(item));
    }
    rows.reset();
}

// Settles every item with the disk. Whichever side of a rename holds the
// item decides its state; an interrupted addition or removal is finished or
// undone by the same rule. Nothing is renamed here.
void LinuxShroudware::reconcile() {
    std::map<std::string, bool> storePresent;
    std::vector<Item> settled;
    settled.reserve(items_.size());
    Transaction transaction(*db_);
    for (Item& item : items_) {
        const std::string store = parentOf(item.entry);
        auto known = storePresent.find(store);
        if (known == storePresent.end())
            known = storePresent.emplace(store, existsNoFollow(store)).first;
        if (!known->second) {
            // Its filesystem is not mounted: nothing can be known, so the list
            // keeps what it recorded and the item is left alone.
            item.unreachable = true;
            settled.push_back(std::move(item));
            continue;
        }
        const bool inStore = existsNoFollow(item.entry);
        if (!inStore && item.pending != kNone) {
            deleteItem(item);  // the addition never happened, or the removal did
            continue;
        }
        if (item.locked != inStore || item.pending != kNone) {
            item.locked = inStore;
            item.pending = kNone;
            writeItemState(item, false);
        }
        settled.push_back(std::move(item));
    }
    transaction.commit();
    items_ = std::move(settled);
    for (const Item& item : items_) pathsByCanonical_.emplace(item.canonical, item.path);
}

// ---- allowed programs and the hiding switch --------------------------------

bool LinuxShroudware::ClearWhiteAppList() {
    if (!isBound()) return false;
    queries_->clearWhiteApps.run();
    whiteApps_.clear();
    return true;
}

bool LinuxShroudware::AddCurProcessToWhiteAppList() {
    if (!isBound()) return false;
    char buffer[PATH_MAX];
    const ssize_t size = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (size < 0) throw SystemError("Cannot find the program file of this process", errno);
    const std::string executable(buffer, static_cast<std::size_t>(size));
    queries_->addWhiteApp.bindBytes(1, executable).bind(2, getpid()).run();
    whiteApps_.push_back(executable);
    return true;
}

int LinuxShroudware::GetWhiteAppListCount() { return static_cast<int>(whiteApps_.size()); }

bool LinuxShroudware::GetWhiteAppListItem(int index, std::string& item) {
    if (index < 0 || static_cast<std::size_t>(index) >= whiteApps_.size()) return false;
    item = whiteApps_[static_cast<std::size_t>(index)];
    return true;
}

bool LinuxShroudware::EnableHiding() {
    if (!isBound()) return false;
    queries_->setSetting.bindBytes(1, "hiding").bindBytes(2, "1").run();
    hidingEnabled_ = true;
    return true;
}

bool LinuxShroudware::IsHidingEnabled() { return hidingEnabled_; }

// ---- items -------------------------------------------------------------------

int LinuxShroudware::Count() { return static_cast<int>(items_.size()); }

bool LinuxShroudware::validIndex(int index) const {
    return index >= 0 && static_cast<std::size_t>(index) < items_.size();
}

bool LinuxShroudware::GetItemFile(int index, std::string& path) {
    if (!validIndex(index)) return false;
    path = items_[static_cast<std::size_t>(index)].path;
    return true;
}

bool LinuxShroudware::GetItemState(int index, bool& locked) {
    if (!validIndex(index)) return false;
    locked = items_[static_cast<std::size_t>(index)].locked;
    return true;
}

int LinuxShroudware::Find(const std::string& path) const {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].path == path) return static_cast<int>(i);
    const std::string canonical = canonicalPath(withoutTrailingSlashes(path));
    if (canonical.empty()) return -1;
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i].canonical == canonical) return static_cast<int>(i);
    return -1;
}

std::string LinuxShroudware::whyNotNewItem(const std::string& canonical) const {
    if (pathsByCanonical_.count(canonical)) return quoted(canonical) + " is already in the list";
    // An item that holds it is one of the folders on its way...
    for (auto slash = canonical.find('/', 1); slash != std::string::npos;
         slash = canonical.find('/', slash + 1)) {
        const auto holder = pathsByCanonical_.find(canonical.substr(0, slash));
        if (holder != pathsByCanonical_.end())
            return quoted(canonical) + " lies inside the item " + quoted(holder->second);
    }
    // ...and the items it holds sort right after its name and a slash.
    const std::string inside = canonical + "/";
    const auto held = pathsByCanonical_.lower_bound(inside);
    if (held != pathsByCanonical_.end() && held->first.compare(0, inside.size(), inside) == 0)
        return quoted(canonical) + " holds the item " + quoted(held->second);
    if (isOnReadOnlyFilesystem(parentOf(canonical)))
        return quoted(canonical) + " is on a read-only filesystem";
    return "";
}

std::string LinuxShroudware::whyNotLockable(const std::string& canonical,
                                            const MountPlace& place) const {
    if (isSameOrInside(canonical, dataFolderCanonical_) ||
        isSameOrInside(dataFolderCanonical_, canonical))
        return quoted(canonical) + " holds or lies in the engine's own data folder";
    // Inside the store of a filesystem: ".keepmere-store" right at a mount root.
    const std::string marker = std::string("/") + kMountStoreName;
    for (auto at = canonical.find(marker); at != std::string::npos;
         at = canonical.find(marker, at + 1)) {
        const auto end = at + marker.size();
        if (end != canonical.size() && canonical[end] != '/') continue;
        const std::string root = at == 0 ? "/" : canonical.substr(0, at);
        if (mountPlaceOf(root).isMountRoot) return quoted(canonical) + " lies in a store";
    }
    if (place.isMountRoot) return quoted(canonical) + " is a mount point";
    return "";
}

std::string LinuxShroudware::storeFolderFor(const std::string& canonical, const MountPlace& place,
                                            std::string& why) {
    std::string stores;
    if (place.mountId == ownStoreMount_) {
        stores = parentOf(ownStore_);
    } else {
        const std::string root = mountRootOf(parentOf(canonical));
        stores = (root == "/" ? "" : root) + "/" + kMountStoreName;
    }
    const std::string store = stores + "/" + storeId_;
    for (const std::string& folder : {stores, store}) {
        why = preparePrivateFolder(folder);
        if (!why.empty()) return "";
    }
    return store;
}

bool LinuxShroudware::HideFile(const std::string& offered) {
    lastRefusal_.clear();
    if (!isBound()) return refuse("no item list is bound");
    if (offered.empty() || offered[0] != '/')
        return refuse(quoted(offered) + " is not a full path");
    if (offered.find('\0') != std::string::npos) return refuse("a path cannot hold a zero byte");
    const std::string path = withoutTrailingSlashes(offered);
    const std::string name = nameOf(path);
    if (name.empty() || name == "." || name == "..")
        return refuse(quoted(offered) + " does not name an item");
    const std::string canonical = canonicalPath(path);
    const auto place = canonical.empty() ? std::nullopt : findMountPlace(canonical);
    if (!place) return refuse(quoted(offered) + " does not exist");
    std::string why = whyNotLockable(canonical, *place);
    if (why.empty()) why = whyNotNewItem(canonical);
    if (!why.empty()) return refuse(why);
    const std::string store = storeFolderFor(canonical, *place, why);
    if (store.empty()) return refuse(why);

    const auto parent = statNoFollow(parentOf(canonical));
    if (!parent) return refuse(quoted(offered) + " does not exist");
    Item item;
    item.path = offered;
    item.canonical = canonical;
    item.entry = store + "/" + opaqueName();
    item.locked = true;
    item.pending = kAdding;
    item.parentMode = parent->st_mode & 07777;
    item.parentUid = parent->st_uid;
    item.parentGid = parent->st_gid;
    reachedStep("hide:store-ready");
    {
        DurableWrites durable(*db_);
        queries_->insertItem.bind(1, nextPosition_)
            .bindBytes(2, item.path)
            .bindBytes(3, item.canonical)
            .bindBytes(4, item.entry)
            .bind(5, item.parentMode)
            .bind(6, item.parentUid)
            .bind(7, item.parentGid)
            .run();
    }
    item.id = sqlite3_last_insert_rowid(db_->handle());
    ++nextPosition_;
    reachedStep("hide:intent-recorded");

    const int error = renameNoReplace(canonical, item.entry);
    if (error != 0) {
        deleteItem(item);
        if (meansNotLockable(error))
            return refuse(quoted(offered) +
                          " cannot be moved on its filesystem: " + std::strerror(error));
        throw SystemError("Cannot lock " + quoted(offered), error);
    }
    reachedStep("hide:renamed");
    // In the list from here on, even if the last write fails: binding again
    // would find it in the store anyway.
    item.pending = kNone;
    pathsByCanonical_.emplace(item.canonical, item.path);
    items_.push_back(item);
    writeItemState(item, false);
    reachedStep("hide:committed");
    return true;
}

bool LinuxShroudware::SetItemState(int index, bool locked) {
    lastRefusal_.clear();
    if (!validIndex(index)) return refuse("there is no item " + std::to_string(index));
    Item& item = items_[static_cast<std::size_t>(index)];
    if (item.locked == locked) return true;
    if (locked) return lockItem(item);
    unlockItem(item);
    return true;
}

bool LinuxShroudware::lockItem(Item& item) {
    if (item.unreachable)
        return refuse("the filesystem that holds the store of " + quoted(item.path) +
                      " is not mounted");
    // An item usually goes back to the store it came from. The rename itself
    // refuses what must be refused (another mount, a mount point, a read-only
    // filesystem), so the disk is only looked at more closely when it fails
    // because the filesystem under the path or its store changed.
    const int error = renameIntoStore(item, false);
    if (error == 0) return true;
    if (error != EXDEV && !(error == ENOENT && existsNoFollow(item.canonical)))
        return refuseOrThrowLockError(item, error);

    const auto place = findMountPlace(item.canonical);
    if (!place) return refuse(quoted(item.path) + " does not exist");
    std::string why = whyNotLockable(item.canonical, *place);
    if (!why.empty()) return refuse(why);
    const std::string store = storeFolderFor(item.canonical, *place, why);
    if (store.empty()) return refuse(why);
    const std::string previousEntry = item.entry;
    const bool newEntry = parentOf(item.entry) != store;
    if (newEntry) item.entry = store + "/" + opaqueName();
    const int retried = renameIntoStore(item, newEntry);
    if (retried == 0) return true;
    item.entry = previousEntry;
    writeItemState(item, false);
    return refuseOrThrowLockError(item, retried);
}

// Records the intent, then renames; on failure the list is put back as it was.
int LinuxShroudware::renameIntoStore(Item& item, bool newEntry) {
    item.locked = true;
    writeItemState(item, newEntry);
    reachedStep("lock:intent-recorded");
    const int error = renameNoReplace(item.canonical, item.entry);
    if (error == 0) {
        reachedStep("lock:renamed");
        return 0;
    }
    item.locked = false;
    writeItemState(item, false);
    return error;
}

bool LinuxShroudware::refuseOrThrowLockError(const Item& item, int error) {
    if (error == ENOENT) return refuse(quoted(item.path) + " does not exist");
    if (meansNotLockable(error))
        return refuse(quoted(item.path) +
                      " cannot be moved on its filesystem: " + std::strerror(error));
    throw SystemError("Cannot lock " + quoted(item.path), error);
}

void LinuxShroudware::checkRevealable(const Item& item) const {
    if (item.unreachable)
        throw Error("Cannot unlock " + quoted(item.path) +
                    ": the filesystem that holds it is not mounted");
    if (const auto there = statNoFollow(item.canonical))
        throw Error("Cannot unlock " + quoted(item.path) + ": " + describe(*there) +
                    " now stands at that path; the item stays locked");
}

// The rename back; the disk itself is asked only when it fails, so that the
// usual case costs one rename.
void LinuxShroudware::moveBack(Item& item, const char* foldersMadeStep, const char* renamedStep) {
    int error = renameNoReplace(item.entry, item.canonical);
    if (error == ENOENT && existsNoFollow(item.entry)) {
        makeMissingFolders(parentOf(item.canonical), item.parentMode, item.parentUid,
                           item.parentGid);
        reachedStep(foldersMadeStep);
        error = renameNoReplace(item.entry, item.canonical);
    }
    if (error == 0) {
        reachedStep(renamedStep);
        return;
    }
    const bool inStore = existsNoFollow(item.entry);
    item.locked = inStore;
    item.pending = kNone;
    writeItemState(item, false);
    if (!inStore)
        throw Error("Cannot unlock " + quoted(item.path) + ": it is no longer in its store");
    if (error == EEXIST || error == ENOTEMPTY) checkRevealable(item);
    throw SystemError("Cannot unlock " + quoted(item.path), error);
}

void LinuxShroudware::unlockItem(Item& item) {
    if (item.unreachable) checkRevealable(item);
    item.locked = false;
    writeItemState(item, false);
    reachedStep("unlock:intent-recorded");
    moveBack(item, "unlock:folders-made", "unlock:renamed");
}

void LinuxShroudware::revealAndRemove(std::size_t index) {
    Item& item = items_[index];
    if (item.unreachable) checkRevealable(item);
    // Never forget an item whose entry is still in a store, whatever the
    // list said about its state.
    if (existsNoFollow(item.entry)) {
        checkRevealable(item);
        item.locked = false;
        item.pending = kRemoving;
        writeItemState(item, false);
        reachedStep("reveal:intent-recorded");
        moveBack(item, "reveal:folders-made", "reveal:renamed");
    }
    deleteItem(item);
    reachedStep("reveal:removed");
    pathsByCanonical_.erase(item.canonical);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

bool LinuxShroudware::UnhideFile(const std::string& path) {
    lastRefusal_.clear();
    if (!isBound()) return refuse("no item list is bound");
    const int index = Find(path);
    if (index < 0) return refuse(quoted(path) + " is not in the list");
    revealAndRemove(static_cast<std::size_t>(index));
    return true;
}

bool LinuxShroudware::UnhideAllFiles() {
    lastRefusal_.clear();
    if (!isBound()) return refuse("no item list is bound");
    std::size_t index = 0;
    while (index < items_.size()) {
        try {
            revealAndRemove(index);
        } catch (const Error& e) {
            // The item stays in the list, locked, and the answer is false;
            // the reasons are kept for whoever asks.
            if (!lastRefusal_.empty()) lastRefusal_ += "; ";
            lastRefusal_ += e.what();
            ++index;
        }
    }
    return items_.empty();
}

void LinuxShroudware::writeItemState(const Item& item, bool durable) {
    std::unique_ptr<DurableWrites> flush;
    if (durable) flush = std::make_unique<DurableWrites>(*db_);
    queries_->updateItem.bindBytes(1, item.entry)
        .bind(2, item.locked ? 1 : 0)
        .bind(3, item.pending)
        .bind(4, item.id)
        .run();
}

void LinuxShroudware::deleteItem(const Item& item) { queries_->deleteItem.bind(1, item.id).run(); }

// ---- check ---------------------------------------------------------------------

CheckReport LinuxShroudware::Check() {
    CheckReport report;
    if (!isBound()) return report;
    std::set<std::string> entries;
    std::set<std::string> stores{ownStore_};
    for (const Item& item : items_) {
        ++report.items;
        if (item.locked) ++report.locked;
        entries.insert(item.entry);
        stores.insert(parentOf(item.entry));
        if (item.unreachable)
            report.unreachable.push_back(item.path);
        else if (!item.locked && !existsNoFollow(item.canonical))
            report.missing.push_back(item.path);
    }
    for (const std::string& store : stores) {
        std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(store.c_str()), closedir);
        if (!dir) {
            if (errno == ENOENT) continue;
            throw SystemError("Cannot read the store " + quoted(store), errno);
        }
        while (const dirent* e = readdir(dir.get())) {
            const std::string name = e->d_name;
            if (name == "." || name == "..") continue;
            if (!entries.count(store + "/" + name)) report.orphans.push_back(store + "/" + name);
        }
    }
    return report;
}

}  // namespace km::engine

namespace km {

std::unique_ptr<IShroudwareAx> createShroudware(const std::string& dataFolder) {
    return std::make_unique<engine::LinuxShroudware>(dataFolder);
}

}  // namespace km
