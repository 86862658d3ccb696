/*
 * Wraps the SQLite C API in three small owners that turn every failure into a thrown km::Error
 * naming the list file. Database owns one connection, Statement owns one prepared statement tied
 * to that connection, and Transaction brackets a group of writes on it. Statements and
 * transactions hold a reference to their Database, so it must outlive them. A statement is reset
 * after each use, so it can be bound and stepped again.
 */
#include "engine/Sqlite.h"

#include "core/Error.h"

namespace km::engine {

Database::Database(const std::string& file) : file_(file) {
    // The connection has no mutex of its own (NOMUTEX), so it must only be used from one thread at
    // a time.
    const int rc =
        sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        const std::string reason = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw Error("Cannot open the item list \"" + file + "\": " + reason);
    }
    // Waits up to 5000 ms for another process's lock instead of failing at once with SQLITE_BUSY.
    sqlite3_busy_timeout(db_, 5000);
}

Database::~Database() { sqlite3_close(db_); }

void Database::fail(const std::string& doing) const {
    throw Error("Cannot " + doing + " in the item list \"" + file_ + "\": " + sqlite3_errmsg(db_));
}

void Database::execute(const std::string& sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // SQLite's own message is preferred; the connection's message is the fallback when none
        // was written.
        const std::string reason = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        throw Error("Cannot update the item list \"" + file_ + "\": " + reason);
    }
}

// The persistent flag tells SQLite the statement will be kept and reused many times.
Statement::Statement(Database& db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v3(db.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt_, nullptr) !=
        SQLITE_OK)
        db.fail("prepare a query");
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement& Statement::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) db_.fail("bind a value");
    return *this;
}

Statement& Statement::bindBytes(int index, const std::string& bytes) {
    // Paths are bytes of any kind, so they are stored as blobs, never as text.
    if (sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT) !=
        SQLITE_OK)
        db_.fail("bind a value");
    return *this;
}

bool Statement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The reason is read before the reset, which can overwrite the connection's message; the reset
    // leaves the statement usable after the throw.
    const std::string reason = sqlite3_errmsg(db_.handle());
    sqlite3_reset(stmt_);
    throw Error("Cannot read or write the item list \"" + db_.file() + "\": " + reason);
}

// Any row the statement returns is ignored; the reset also clears the bindings for the next call.
void Statement::run() {
    step();
    reset();
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

std::int64_t Statement::integer(int column) const { return sqlite3_column_int64(stmt_, column); }

std::string Statement::bytes(int column) const {
    const void* data = sqlite3_column_blob(stmt_, column);
    const int size = sqlite3_column_bytes(stmt_, column);
    // A zero-length blob or NULL gives a null pointer here, so both come back as an empty string.
    return data ? std::string(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string();
}

// IMMEDIATE takes the write lock at once, so a competing writer waits through the busy timeout
// here rather than failing later.
Transaction::Transaction(Database& db) : db_(db) { db_.execute("BEGIN IMMEDIATE"); }

// Runs when commit was never reached, for example during an exception, undoing every write since
// BEGIN; errors are ignored because a destructor must not throw.
Transaction::~Transaction() {
    if (open_) sqlite3_exec(db_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
    // If COMMIT throws, open_ stays true and the destructor rolls back.
    db_.execute("COMMIT");
    open_ = false;
}

}  // namespace km::engine
