#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

namespace km::engine {

// One connection to an SQLite database file. Every failure raises km::Error
// naming the file and SQLite's own reason.
class Database {
  public:
    explicit Database(const std::string& file);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    void execute(const std::string& sql);
    sqlite3* handle() const { return db_; }
    const std::string& file() const { return file_; }
    [[noreturn]] void fail(const std::string& doing) const;

  private:
    sqlite3* db_ = nullptr;
    std::string file_;
};

// A prepared statement, reset after each use so it can be run again.
class Statement {
  public:
    Statement(Database& db, const char* sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    Statement& bind(int index, std::int64_t value);
    Statement& bindBytes(int index, const std::string& bytes);
    // True while a row is available; false when done.
    bool step();
    // Runs a statement that returns no rows.
    void run();
    void reset();

    std::int64_t integer(int column) const;
    std::string bytes(int column) const;

  private:
    Database& db_;
    sqlite3_stmt* stmt_ = nullptr;
};

// A transaction that rolls back unless committed.
class Transaction {
  public:
    explicit Transaction(Database& db);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit();

  private:
    Database& db_;
    bool open_ = true;
};

}  // namespace km::engine
