#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

struct sqlite3;

// A small embedded record store over SQLite: record kinds with a primary key, a schema
// version (PRAGMA user_version) with a migration step, write transactions and sorted
// queries. Every value travels as a bound parameter; table and column names come only from
// the program's own RecordKind definitions and are checked to be plain identifiers.
// One ObjectStore is one connection; use it on one thread at a time (open one per thread).
class ObjectStore
{
public:
    using Value = std::variant<std::monostate, int64_t, double, std::string>;
    using Row = std::vector<Value>; // in the kind's column order

    enum class ColumnType
    {
        Integer,
        Real,
        Text
    };
    struct Column
    {
        std::string name;
        ColumnType type;
        bool required = false; // NOT NULL
    };
    struct RecordKind
    {
        std::string table;
        std::vector<Column> columns;
        std::string primaryKey; // one of the columns
        int columnIndex(const std::string& name) const;
    };

    // Opens (creating) the file. nullptr and *error filled on failure.
    static std::unique_ptr<ObjectStore> open(const std::string& path, std::string* error = nullptr);
    ~ObjectStore();
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;

    const std::string& path() const { return path_; }
    const std::string& lastError() const { return lastError_; }

    int userVersion();
    bool setUserVersion(int version);
    bool hasTable(const std::string& table);

    // Brings the store to `version`. A store without any of the kinds' tables is fresh: the
    // tables are made and the version set, without the migration. Otherwise, when the stored
    // version is below `version`, the missing tables are made and migration(store, oldVersion)
    // runs; all of it in one transaction. false (rolled back) when any step fails.
    using Migration = std::function<bool(ObjectStore& store, int oldVersion)>;
    bool ensureSchema(int version, const std::vector<RecordKind>& kinds, const Migration& migration);

    // Runs body inside BEGIN IMMEDIATE ... COMMIT; rolls back when body returns false or a
    // statement fails. Nested calls join the outer transaction.
    bool transaction(const std::function<bool()>& body);

    // Insert or replace by primary key.
    bool upsert(const RecordKind& kind, const Row& row);
    std::optional<Row> find(const RecordKind& kind, const Value& key);
    bool remove(const RecordKind& kind, const Value& key);
    int64_t count(const RecordKind& kind);
    // All records; sorted by the column when orderBy is given (must be a column of the kind),
    // ties broken by primary key in the same direction.
    std::vector<Row> all(const RecordKind& kind, const std::string& orderBy = {}, bool descending = false);
    // Sets one column of every record to a value.
    bool updateAll(const RecordKind& kind, const std::string& column, const Value& value);

    // A fixed statement text with ? parameters.
    bool execute(const std::string& sql, const std::vector<Value>& params = {});
    std::optional<std::vector<Row>> query(const std::string& sql, const std::vector<Value>& params = {});

private:
    ObjectStore(sqlite3* db, std::string path);
    bool checkKind(const RecordKind& kind);
    bool createTable(const RecordKind& kind);
    bool fail(const std::string& what);

    sqlite3* db_ = nullptr;
    std::string path_;
    std::string lastError_;
    int transactionDepth_ = 0;
};
