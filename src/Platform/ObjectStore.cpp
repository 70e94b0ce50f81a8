/*
 * Stores records in SQLite tables described by a RecordKind. The record methods check the kind,
 * build SQL from its quoted names and pass values as bound parameters; execute() and query() then
 * run it through a Statement that lives for one call. SQL failures go through fail(), which logs
 * them and keeps the text in lastError_. ensureSchema() creates or migrates the tables inside one
 * transaction.
 */
#include "Platform/ObjectStore.h"

#include "Platform/Log.h"

#include <sqlite3.h>

namespace {

// Accepts 1 to 64 ASCII letters, digits and underscores, with no digit first: "a1" passes, "1a"
// does not. SQL cannot bind table or column names as parameters, so they are limited to this set
// before they become part of a statement.
bool isIdentifier(const std::string& name)
{
    if (name.empty() || name.size() > 64)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
        const bool digit = c >= '0' && c <= '9';
        if (!(alpha || (i > 0 && digit)))
            return false;
    }
    return true;
}

// Does not double inner quotes, so it relies on names that passed isIdentifier(). Quoting lets SQL
// keywords such as "order" serve as names.
std::string quoted(const std::string& identifier)
{
    return "\"" + identifier + "\"";
}

const char* typeName(ObjectStore::ColumnType type)
{
    switch (type) {
    case ObjectStore::ColumnType::Integer:
        return "INTEGER";
    case ObjectStore::ColumnType::Real:
        return "REAL";
    case ObjectStore::ColumnType::Text:
        return "TEXT";
    }
    return "TEXT";
}

// A prepared statement that finalizes itself.
class Statement
{
public:
    Statement(sqlite3* db, const std::string& sql)
    {
        // With a null tail pointer only the first statement in sql is compiled; text after it is
        // ignored.
        if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr) != SQLITE_OK)
            stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    // A copy would finalize the same handle twice.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() const { return stmt_; }

    // Parameters count from 1, so params[0] fills the first "?". More values than marks fail with
    // a range error; marks left over stay NULL.
    bool bind(const std::vector<ObjectStore::Value>& params)
    {
        for (size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i) + 1;
            int rc = SQLITE_OK;
            const auto& v = params[i];
            if (std::holds_alternative<std::monostate>(v))
                rc = sqlite3_bind_null(stmt_, index);
            else if (auto* n = std::get_if<int64_t>(&v))
                rc = sqlite3_bind_int64(stmt_, index, *n);
            else if (auto* d = std::get_if<double>(&v))
                rc = sqlite3_bind_double(stmt_, index, *d);
            else if (auto* s = std::get_if<std::string>(&v))
                rc =
                    sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            if (rc != SQLITE_OK)
                return false;
        }
        return true;
    }

    // Valid only right after a step returned SQLITE_ROW. Each value takes the type stored in that
    // cell, which may differ from the declared column type.
    ObjectStore::Row row() const
    {
        ObjectStore::Row r;
        const int n = sqlite3_column_count(stmt_);
        r.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            switch (sqlite3_column_type(stmt_, i)) {
            case SQLITE_INTEGER:
                r.emplace_back(static_cast<int64_t>(sqlite3_column_int64(stmt_, i)));
                break;
            case SQLITE_FLOAT:
                r.emplace_back(sqlite3_column_double(stmt_, i));
                break;
            case SQLITE_NULL:
                r.emplace_back(std::monostate{});
                break;
            // Blobs also come here and are read as text. The text is fetched before the length,
            // since fetching can convert the value and change its byte count.
            default: {
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i));
                const int len = sqlite3_column_bytes(stmt_, i);
                r.emplace_back(text ? std::string(text, static_cast<size_t>(len)) : std::string());
                break;
            }
            }
        }
        return r;
    }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

} // namespace

int ObjectStore::RecordKind::columnIndex(const std::string& name) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name)
            return static_cast<int>(i);
    return -1;
}

std::unique_ptr<ObjectStore> ObjectStore::open(const std::string& path, std::string* error)
{
    // NOMUTEX turns off SQLite's lock on the connection, so two threads must not use one store at
    // the same time; each needs a store of its own.
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails. The message belongs to it, so it
        // is copied before the handle is closed.
        const std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        VLOG_ERROR("object store open failed: {} ({})", path, message);
        if (error)
            *error = message;
        sqlite3_close(db);
        return nullptr;
    }
    // Writers on other threads wait for each other instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    return std::unique_ptr<ObjectStore>(new ObjectStore(db, path));
}

ObjectStore::ObjectStore(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}

ObjectStore::~ObjectStore()
{
    sqlite3_close_v2(db_);
}

// Reads the connection's latest error, so call it before another SQLite call replaces that. It
// returns false so that callers can return its result directly.
bool ObjectStore::fail(const std::string& what)
{
    lastError_ = what + ": " + sqlite3_errmsg(db_);
    VLOG_ERROR("object store: {}", lastError_);
    return false;
}

bool ObjectStore::execute(const std::string& sql, const std::vector<Value>& params)
{
    Statement st(db_, sql);
    // A failed bind is reported under "prepare" too.
    if (!st.ok() || !st.bind(params))
        return fail("prepare");
    int rc;
    // Steps past rows the statement may return, since it has finished only at SQLITE_DONE.
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW) {
    }
    if (rc != SQLITE_DONE)
        return fail("step");
    return true;
}

// nullopt means failure and an empty vector means no rows. Rows read before a failing step are
// dropped.
std::optional<std::vector<ObjectStore::Row>> ObjectStore::query(const std::string& sql,
                                                                const std::vector<Value>& params)
{
    Statement st(db_, sql);
    if (!st.ok() || !st.bind(params)) {
        fail("prepare");
        return std::nullopt;
    }
    std::vector<Row> rows;
    int rc;
    while ((rc = sqlite3_step(st.get())) == SQLITE_ROW)
        rows.push_back(st.row());
    if (rc != SQLITE_DONE) {
        fail("step");
        return std::nullopt;
    }
    return rows;
}

// Gives 0 when the read fails, which is also the version of a database where none was ever set.
int ObjectStore::userVersion()
{
    auto rows = query("PRAGMA user_version");
    if (!rows || rows->empty() || rows->front().empty())
        return 0;
    if (auto* n = std::get_if<int64_t>(&rows->front().front()))
        return static_cast<int>(*n);
    return 0;
}

bool ObjectStore::setUserVersion(int version)
{
    // PRAGMA takes no parameters; the value is a number formatted by us.
    return execute("PRAGMA user_version = " + std::to_string(version));
}

bool ObjectStore::hasTable(const std::string& table)
{
    auto rows = query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", {table});
    return rows && !rows->empty();
}

bool ObjectStore::checkKind(const RecordKind& kind)
{
    // The primary key must be one of the columns. That rules out an empty column list and lets the
    // loop below check the key's name as well.
    if (!isIdentifier(kind.table) || kind.columnIndex(kind.primaryKey) < 0) {
        lastError_ = "bad record kind";
        VLOG_ERROR("object store: bad record kind {}", kind.table);
        return false;
    }
    for (const auto& c : kind.columns) {
        if (!isIdentifier(c.name)) {
            lastError_ = "bad column name";
            VLOG_ERROR("object store: bad column name in {}", kind.table);
            return false;
        }
    }
    return true;
}

bool ObjectStore::createTable(const RecordKind& kind)
{
    if (!checkKind(kind))
        return false;
    // For a key "id" and a required text "name" in table "t" this builds CREATE TABLE IF NOT
    // EXISTS "t" ("id" INTEGER PRIMARY KEY NOT NULL, "name" TEXT NOT NULL). An existing table
    // keeps its columns; changing them is left to the migration.
    std::string sql = "CREATE TABLE IF NOT EXISTS " + quoted(kind.table) + " (";
    for (size_t i = 0; i < kind.columns.size(); ++i) {
        const auto& c = kind.columns[i];
        if (i)
            sql += ", ";
        sql += quoted(c.name) + " " + typeName(c.type);
        if (c.name == kind.primaryKey)
            sql += " PRIMARY KEY NOT NULL";
        else if (c.required)
            sql += " NOT NULL";
    }
    sql += ")";
    return execute(sql);
}

bool ObjectStore::transaction(const std::function<bool()>& body)
{
    // A nested call joins the outer transaction. If its body fails, nothing is rolled back here;
    // the outer body has to return false as well to undo the work.
    if (transactionDepth_ > 0) {
        ++transactionDepth_;
        const bool ok = body();
        --transactionDepth_;
        return ok;
    }
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through the body.
    if (!execute("BEGIN IMMEDIATE"))
        return false;
    ++transactionDepth_;
    bool ok = body();
    --transactionDepth_;
    if (ok)
        ok = execute("COMMIT");
    if (!ok)
        execute("ROLLBACK");
    return ok;
}

bool ObjectStore::ensureSchema(int version, const std::vector<RecordKind>& kinds, const Migration& migration)
{
    return transaction([&] {
        // Must be found out before createTable() runs, after which the tables exist in any case.
        // It tells an existing database from a fresh one.
        bool anyTable = false;
        for (const auto& k : kinds) {
            if (!checkKind(k))
                return false;
            anyTable = anyTable || hasTable(k.table);
        }
        const int stored = userVersion();
        for (const auto& k : kinds)
            if (!createTable(k))
                return false;
        // With version 3, an existing database at 1 gets migration(*this, 1) and is then set to 3,
        // while a fresh one is only set to 3. The migration already finds newly added tables, and
        // its own transaction() calls join this one. If it fails, the new tables are rolled back
        // too.
        if (anyTable && stored < version && migration && !migration(*this, stored))
            return false;
        // An existing database with a higher version keeps its number.
        if (stored < version || !anyTable)
            return setUserVersion(version);
        return true;
    });
}

// The row holds one value per column, in the order of kind.columns. REPLACE deletes a row with the
// same key and inserts a new one, so a table column that the kind does not list falls back to its
// default.
bool ObjectStore::upsert(const RecordKind& kind, const Row& row)
{
    if (!checkKind(kind) || row.size() != kind.columns.size())
        return false;
    std::string sql = "INSERT OR REPLACE INTO " + quoted(kind.table) + " (";
    std::string marks;
    for (size_t i = 0; i < kind.columns.size(); ++i) {
        if (i) {
            sql += ", ";
            marks += ", ";
        }
        sql += quoted(kind.columns[i].name);
        marks += "?";
    }
    sql += ") VALUES (" + marks + ")";
    return execute(sql, row);
}

namespace {
// Naming the columns makes value i of a row belong to kind.columns[i], whatever order the table
// itself has, for instance after a migration added columns.
std::string columnList(const ObjectStore::RecordKind& kind)
{
    std::string s;
    for (size_t i = 0; i < kind.columns.size(); ++i) {
        if (i)
            s += ", ";
        s += quoted(kind.columns[i].name);
    }
    return s;
}
} // namespace

// nullopt stands for a missing record as well as a failure. A null key finds nothing, because "="
// with NULL is never true in SQL.
std::optional<ObjectStore::Row> ObjectStore::find(const RecordKind& kind, const Value& key)
{
    if (!checkKind(kind))
        return std::nullopt;
    auto rows = query("SELECT " + columnList(kind) + " FROM " + quoted(kind.table) + " WHERE " +
                          quoted(kind.primaryKey) + " = ?",
                      {key});
    if (!rows || rows->empty())
        return std::nullopt;
    return rows->front();
}

// Also returns true when no row has the key.
bool ObjectStore::remove(const RecordKind& kind, const Value& key)
{
    if (!checkKind(kind))
        return false;
    return execute("DELETE FROM " + quoted(kind.table) + " WHERE " + quoted(kind.primaryKey) + " = ?", {key});
}

// Returns 0 for an empty table and for a failure alike.
int64_t ObjectStore::count(const RecordKind& kind)
{
    if (!checkKind(kind))
        return 0;
    auto rows = query("SELECT COUNT(*) FROM " + quoted(kind.table));
    if (!rows || rows->empty())
        return 0;
    if (auto* n = std::get_if<int64_t>(&rows->front().front()))
        return *n;
    return 0;
}

std::vector<ObjectStore::Row> ObjectStore::all(const RecordKind& kind, const std::string& orderBy,
                                               bool descending)
{
    if (!checkKind(kind))
        return {};
    std::string sql = "SELECT " + columnList(kind) + " FROM " + quoted(kind.table);
    if (!orderBy.empty()) {
        // The sort column goes into the SQL as a name, so only the kind's own columns are
        // accepted.
        if (kind.columnIndex(orderBy) < 0) {
            VLOG_ERROR("object store: no column {} to sort {} by", orderBy, kind.table);
            return {};
        }
        const char* dir = descending ? " DESC" : " ASC";
        // The primary key breaks ties in the same direction, so the order is fully determined:
        // equal values with keys a and b come as a, b ascending and b, a descending.
        sql += " ORDER BY " + quoted(orderBy) + dir + ", " + quoted(kind.primaryKey) + dir;
    }
    auto rows = query(sql);
    return rows ? std::move(*rows) : std::vector<Row>{};
}

// Sets the column in every row, as there is no WHERE. On the primary key this fails once the table
// has two rows, because keys must differ.
bool ObjectStore::updateAll(const RecordKind& kind, const std::string& column, const Value& value)
{
    if (!checkKind(kind) || kind.columnIndex(column) < 0)
        return false;
    return execute("UPDATE " + quoted(kind.table) + " SET " + quoted(column) + " = ?", {value});
}
