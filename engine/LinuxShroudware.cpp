#include "engine/LinuxShroudware.h"

#include "core/DataFolder.h"
#include "core/Error.h"
#include "engine/FileSystem.h"
#include "engine/Sqlite.h"
#include "engine/StepHook.h"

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
        : insertItem(db,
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
    db_.reset();
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
    items_.clear();
    whiteApps_.clear();
    hidingEnabled_ = false;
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
    if (!openList(applicationId)) {
        unbind();
        return false;
    }
    reconcile();
    return true;
}

bool LinuxShroudware::openList(const std::string& applicationId) {
    const std::string engineFolder = dataFolder_ + "/engine";
    try {
        makeFolders(engineFolder, 0700);
    } catch (const Error& e) {
        return refuse(e.what());
    }
    dataFolderCanonical_ = canonicalPath(withoutTrailingSlashes(dataFolder_));
    if (dataFolderCanonical_.empty()) return refuse("the data folder cannot be resolved");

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
        db_->execute("PRAGMA journal_mode=WAL");
        db_->execute("PRAGMA synchronous=NORMAL");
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
    // lists (and several users) can share the store of a filesystem.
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

std::string LinuxShroudware::whyNotLockable(const std::string& canonical, bool isNew) const {
    if (isNew) {
        for (const Item& item : items_) {
            if (item.canonical == canonical) return quoted(canonical) + " is already in the list";
            if (isSameOrInside(canonical, item.canonical))
                return quoted(canonical) + " lies inside the item " + quoted(item.path);
            if (isSameOrInside(item.canonical, canonical))
                return quoted(canonical) + " holds the item " + quoted(item.path);
        }
    }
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
    const MountPlace place = mountPlaceOf(canonical);
    if (place.isMountRoot) return quoted(canonical) + " is a mount point";
    if (isOnReadOnlyFilesystem(parentOf(canonical)))
        return quoted(canonical) + " is on a read-only filesystem";
    return "";
}

std::string LinuxShroudware::storeFolderFor(const std::string& canonical, std::string& why) {
    if (mountPlaceOf(canonical).mountId == ownStoreMount_) return ownStore_;
    const std::string root = mountRootOf(parentOf(canonical));
    const std::string shared = (root == "/" ? "" : root) + "/" + kMountStoreName;
    for (const std::string& folder : {shared, shared + "/" + storeId_}) {
        why = preparePrivateFolder(folder);
        if (!why.empty()) return "";
    }
    return shared + "/" + storeId_;
}

bool LinuxShroudware::HideFile(const std::string& offered) {
    lastRefusal_.clear();
    if (!isBound()) return refuse("no item list is bound");
    if (offered.empty() || offered[0] != '/') return refuse(quoted(offered) + " is not a full path");
    const std::string path = withoutTrailingSlashes(offered);
    const std::string name = nameOf(path);
    if (name.empty() || name == "." || name == "..")
        return refuse(quoted(offered) + " does not name an item");
    if (!existsNoFollow(path)) return refuse(quoted(offered) + " does not exist");
    const std::string canonical = canonicalPath(path);
    if (canonical.empty()) return refuse(quoted(offered) + " does not exist");
    std::string why = whyNotLockable(canonical, true);
    if (!why.empty()) return refuse(why);
    const std::string store = storeFolderFor(canonical, why);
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
    reachedStep("hide:intent-recorded");

    const int error = renameNoReplace(canonical, item.entry);
    if (error != 0) {
        deleteItem(item);
        if (meansNotLockable(error))
            return refuse(quoted(offered) + " cannot be moved on its filesystem: " +
                          std::strerror(error));
        throw SystemError("Cannot lock " + quoted(offered), error);
    }
    reachedStep("hide:renamed");
    item.pending = kNone;
    writeItemState(item, false);
    reachedStep("hide:committed");
    ++nextPosition_;
    items_.push_back(std::move(item));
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
    if (!existsNoFollow(item.canonical)) return refuse(quoted(item.path) + " does not exist");
    std::string why = whyNotLockable(item.canonical, false);
    if (!why.empty()) return refuse(why);
    const std::string store = storeFolderFor(item.canonical, why);
    if (store.empty()) return refuse(why);
    const bool newEntry = parentOf(item.entry) != store;
    const std::string previousEntry = item.entry;
    if (newEntry) item.entry = store + "/" + opaqueName();
    item.locked = true;
    writeItemState(item, newEntry);
    reachedStep("lock:intent-recorded");
    const int error = renameNoReplace(item.canonical, item.entry);
    if (error != 0) {
        item.locked = false;
        item.entry = previousEntry;
        writeItemState(item, false);
        if (meansNotLockable(error))
            return refuse(quoted(item.path) + " cannot be moved on its filesystem: " +
                          std::strerror(error));
        throw SystemError("Cannot lock " + quoted(item.path), error);
    }
    reachedStep("lock:renamed");
    return true;
}

void LinuxShroudware::checkRevealable(const Item& item) const {
    if (item.unreachable)
        throw Error("Cannot unlock " + quoted(item.path) +
                    ": the filesystem that holds it is not mounted");
    if (const auto there = statNoFollow(item.canonical))
        throw Error("Cannot unlock " + quoted(item.path) + ": " + describe(*there) +
                    " now stands at that path; the item stays locked");
}

void LinuxShroudware::moveBack(Item& item, const char* renamedStep) {
    makeMissingFolders(parentOf(item.canonical), item.parentMode, item.parentUid, item.parentGid);
    const int error = renameNoReplace(item.entry, item.canonical);
    if (error == 0) {
        reachedStep(renamedStep);
        return;
    }
    item.locked = true;
    item.pending = kNone;
    writeItemState(item, false);
    if (error == EEXIST || error == ENOTEMPTY) checkRevealable(item);
    throw SystemError("Cannot unlock " + quoted(item.path), error);
}

void LinuxShroudware::unlockItem(Item& item) {
    checkRevealable(item);
    if (!existsNoFollow(item.entry)) {
        // Someone removed it from the store; the list follows the disk.
        item.locked = false;
        writeItemState(item, false);
        throw Error("Cannot unlock " + quoted(item.path) + ": it is no longer in its store");
    }
    item.locked = false;
    writeItemState(item, false);
    reachedStep("unlock:intent-recorded");
    moveBack(item, "unlock:renamed");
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
        moveBack(item, "reveal:renamed");
    }
    deleteItem(item);
    reachedStep("reveal:removed");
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
