/*
 * Gives the page SQLite databases through four commands: load opens one, execute and select run
 * queries on it, and close drops one or all. Arguments are checked at once, while SQLite work runs
 * as blocking tasks that answer through a copied responder. Open connections live in a shared
 * State, keyed by the full database string, so load must have finished before a query can find its
 * connection. One mutex guards that map and another in each connection keeps its queries apart;
 * shared pointers keep a connection alive while a task uses it.
 */
#include "shell/plugins/sql/sql.hpp"

#include <sqlite3.h>

#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "shell/core/app.hpp"
#include "shell/core/args.hpp"

namespace vexa::plugins {

namespace {

constexpr std::string_view kScheme = "sqlite:";

// Reads the error of the latest call on this connection, so it has to run before any other call,
// finalizing included. Callers build it inside their return statement, ahead of the destructors.
std::string db_error(sqlite3* db) {
  return "database error: " + std::string(sqlite3_errmsg(db)) + " (code " +
         std::to_string(sqlite3_extended_errcode(db)) + ")";
}

// One open database; its statements run one at a time.
struct Connection {
  sqlite3* db = nullptr;
  std::mutex mutex;
  ~Connection() {
    // Runs when the last shared pointer goes, which may be in a query task that outlasted the
    // close command.
    if (db) sqlite3_close_v2(db);
  }
};

Result<std::shared_ptr<Connection>> open_database(const std::string& path) {
  std::error_code ec;
  // SQLite creates a missing database file but not its folder.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  if (ec) return fail("failed to create the folder of " + path + ": " + ec.message());
  auto conn = std::make_shared<Connection>();
  int rc = sqlite3_open_v2(path.c_str(), &conn->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                           nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails; it carries the error text and is
    // closed with conn. A null handle means that not even that could be allocated.
    std::string why = conn->db ? db_error(conn->db) : std::string("database error: out of memory");
    return fail("failed to open the database " + path + ": " + why);
  }
  // Debian's library turns recursive triggers on by default; the page's schema expects them off.
  char* err = nullptr;
  // Both settings belong to the connection, not to the file, so they are made on each open.
  if (sqlite3_exec(conn->db, "PRAGMA foreign_keys = ON; PRAGMA recursive_triggers = OFF;", nullptr, nullptr, &err) !=
      SQLITE_OK) {
    std::string why = err ? err : "unknown";
    sqlite3_free(err);
    return fail("failed to set up the database " + path + ": " + why);
  }
  return conn;
}

// Tells whether an array can be stored as a blob. Whole numbers may be held as signed or unsigned,
// so both forms are tested. [0, 255] qualifies, [1, 256] and [1.5] do not, and an empty array
// does.
bool is_byte_array(const Json& v) {
  for (const Json& e : v) {
    if (e.is_number_unsigned() && e.get<std::uint64_t>() <= 255) continue;
    if (e.is_number_integer() && e.get<std::int64_t>() >= 0 && e.get<std::int64_t>() <= 255) continue;
    return false;
  }
  return true;
}

// Picks the SQLite type from the JSON type and returns SQLite's result code. Indexes start at 1.
// Booleans become 1 or 0, byte arrays become blobs, and other arrays and objects become their JSON
// text.
int bind_value(sqlite3_stmt* st, int index, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return sqlite3_bind_null(st, index);
    case Json::value_t::boolean:
      return sqlite3_bind_int(st, index, v.get<bool>() ? 1 : 0);
    case Json::value_t::number_integer:
      return sqlite3_bind_int64(st, index, v.get<std::int64_t>());
    case Json::value_t::number_unsigned: {
      auto u = v.get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<sqlite3_int64>::max()))
        return sqlite3_bind_int64(st, index, static_cast<sqlite3_int64>(u));
      // SQLite integers are signed 64-bit, so a value above 9223372036854775807 is bound as a
      // double and may lose its last digits.
      return sqlite3_bind_double(st, index, static_cast<double>(u));
    }
    case Json::value_t::number_float:
      return sqlite3_bind_double(st, index, v.get<double>());
    case Json::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      // SQLITE_TRANSIENT makes SQLite take its own copy. The local buffers in the cases below need
      // that, as they are gone before the statement is stepped.
      return sqlite3_bind_text64(st, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    case Json::value_t::array:
      if (is_byte_array(v)) {
        if (v.empty()) return sqlite3_bind_zeroblob(st, index, 0);
        std::string bytes;
        bytes.reserve(v.size());
        for (const Json& e : v) bytes.push_back(static_cast<char>(e.get<std::uint64_t>()));
        return sqlite3_bind_blob64(st, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
      }
      [[fallthrough]];
    default: {
      std::string text = dump_json(v);
      return sqlite3_bind_text64(st, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
  }
}

Json column_value(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_INTEGER:
      return Json(static_cast<std::int64_t>(sqlite3_column_int64(st, i)));
    case SQLITE_FLOAT:
      return finite_or_null(sqlite3_column_double(st, i));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      // The text is fetched before its length, because fetching may convert the value and change
      // the byte count. Using the length keeps null characters inside the text.
      return Json(std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
    }
    case SQLITE_BLOB: {
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(st, i));
      int n = sqlite3_column_bytes(st, i);
      Json out = Json::array();
      // The reverse of the byte-array binding: the blob x'00FF' comes back as [0, 255]. An empty
      // blob may give a null pointer, which the loop then never reads.
      for (int k = 0; k < n; ++k) out.push_back(p[k]);
      return out;
    }
    default:
      return nullptr;
  }
}

// Whether a statement is a data change whose rows sqlite3_changes counts:
// INSERT, UPDATE, DELETE or REPLACE, also behind a WITH clause. Statements
// such as CREATE VIRTUAL TABLE change rows of internal tables, which are not
// the caller's.
bool is_data_change(sqlite3_stmt* st) {
  // This also settles WITH: a WITH that just selects is read-only and leaves here, so one that
  // reaches the word test changes data.
  if (sqlite3_stmt_readonly(st)) return false;
  const char* p = sqlite3_sql(st);
  if (!p) return false;
  for (;;) {
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f') ++p;
    if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      p += 2;
      while (*p && !(p[0] == '*' && p[1] == '/')) ++p;
      if (*p) p += 2;
    } else {
      break;
    }
  }
  std::string word;
  while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) {
    word.push_back(static_cast<char>(*p >= 'a' ? *p - 'a' + 'A' : *p));
    ++p;
  }
  return word == "INSERT" || word == "UPDATE" || word == "DELETE" || word == "REPLACE" || word == "WITH";
}

struct Outcome {
  Json rows = Json::array();
  std::int64_t rows_affected = 0;
  std::int64_t last_insert_id = 0;
};

// Runs every statement of query; values go to the parameters in order.
Result<Outcome> run_query(sqlite3* db, const std::string& query, const Json& values, bool collect_rows) {
  Outcome out;
  const char* sql = query.c_str();
  const char* end = sql + query.size();
  std::size_t next_value = 0;
  // Statements are prepared one by one, each after the previous has run, so a later one can use a
  // table made by an earlier one. No transaction is opened here: when a statement fails, the
  // effects of those before it are not undone by this function.
  while (sql < end) {
    sqlite3_stmt* st = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, sql, static_cast<int>(end - sql), &st, &tail) != SQLITE_OK) return fail(db_error(db));
    sql = tail;
    if (!st) continue;  // only white space or a comment
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> guard(st, sqlite3_finalize);
    int params = sqlite3_bind_parameter_count(st);
    // next_value never exceeds the number of values, so the subtraction cannot wrap. For "INSERT
    // INTO t VALUES (?); UPDATE t SET a = ?" with [5, 7], the first statement takes 5 and the
    // second 7. Values left over at the end are ignored.
    if (static_cast<std::size_t>(params) > values.size() - next_value)
      return fail("the query has more parameters than the " + std::to_string(values.size()) + " values given");
    for (int i = 1; i <= params; ++i)
      if (bind_value(st, i, values[next_value + static_cast<std::size_t>(i - 1)]) != SQLITE_OK)
        return fail(db_error(db));
    next_value += static_cast<std::size_t>(params);

    for (;;) {
      int rc = sqlite3_step(st);
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return fail(db_error(db));
      // Rows that are not wanted are still stepped through, because the statement has to reach
      // SQLITE_DONE to complete.
      if (!collect_rows) continue;
      Json row = Json::object();
      int n = sqlite3_column_count(st);
      for (int i = 0; i < n; ++i) {
        const char* name = sqlite3_column_name(st, i);
        // Rows are objects keyed by column name, so of two columns with the same name the later
        // one stays. An alias in the query keeps both.
        row[name ? name : ""] = column_value(st, i);
      }
      out.rows.push_back(std::move(row));
    }
    // SQLite keeps the count of the last data change, so a CREATE TABLE after an INSERT of 3 rows
    // would add those 3 again without this test.
    if (is_data_change(st)) out.rows_affected += sqlite3_changes64(db);
  }
  // This is the connection's latest inserted row id, so a query that inserts nothing reports one
  // from an earlier query, or 0.
  out.last_insert_id = sqlite3_last_insert_rowid(db);
  return out;
}

class SqlPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "sql"; }

  Result<void> initialize(shell::App& app) override {
    app_ = &app;
    return {};
  }

  bool handle(std::string_view command, shell::Invocation& inv) override {
    // True means the command was recognised and the responder taken care of, also when the answer
    // is a rejection.
    if (command == "load") return load(inv), true;
    if (command == "execute") return query(inv, false), true;
    if (command == "select") return query(inv, true), true;
    if (command == "close") return close(inv), true;
    return false;
  }

 private:
  shell::App& app(const shell::Invocation& inv) { return inv.app ? *inv.app : *app_; }

  void load(shell::Invocation& inv) {
    shell::ArgReader args(inv.command, inv.payload);
    auto db = args.required<std::string>("db");
    if (!db) return inv.responder.reject(db.error());
    // The scheme must stand at the start and be followed by a name; "sqlite:" alone is refused.
    if (db->rfind(kScheme, 0) != 0 || db->size() == kScheme.size())
      return inv.responder.reject("unsupported database " + *db + ": expected sqlite:<file name>");
    auto config = app(inv).directories().app_config();
    if (!config) return inv.responder.reject("failed to load " + *db + ": the config folder could not be resolved");
    // The scheme's 7 characters are cut off, so "sqlite:app.db" becomes app.db in the config
    // folder. The map key keeps the scheme, and later commands must name the database the same
    // way.
    std::string path = *config + "/" + db->substr(kScheme.size());
    app(inv).runtime().spawn_blocking([state = state_, key = *db, path, responder = inv.responder] {
      // Loading an open database again succeeds and keeps the existing connection.
      if (state->find(key)) return responder.resolve(key);
      auto conn = open_database(path);
      if (!conn) return responder.reject(conn.error());
      {
        // A load that raced this one and won keeps its connection; ours closes.
        std::lock_guard lock(state->mutex);
        state->connections.emplace(key, std::move(*conn));
      }
      responder.resolve(key);
    });
  }

  void query(shell::Invocation& inv, bool rows) {
    shell::ArgReader args(inv.command, inv.payload);
    auto db = args.required<std::string>("db");
    if (!db) return inv.responder.reject(db.error());
    auto sql = args.required<std::string>("query");
    if (!sql) return inv.responder.reject(sql.error());
    auto values = args.optional<Json>("values");
    if (!values) return inv.responder.reject(values.error());
    // Without values an empty array is bound, which suits a query that has no parameters.
    Json bound = *values ? std::move(**values) : Json::array();
    if (!bound.is_array()) return inv.responder.reject(inv.command + ": values must be an array");
    auto conn = state_->find(*db);
    if (!conn) return inv.responder.reject("database " + *db + " not loaded");
    app(inv).runtime().spawn_blocking(
        [conn, rows, sql = std::move(*sql), bound = std::move(bound), responder = inv.responder] {
          Result<Outcome> out;
          {
            // Held for the whole query, so the change count and last row id read from the
            // connection belong to this query and not to a concurrent one.
            std::lock_guard lock(conn->mutex);
            out = run_query(conn->db, sql, bound, rows);
          }
          if (!out) return responder.reject(out.error());
          if (rows) return responder.resolve(std::move(out->rows));
          // execute answers a pair: a first insert of two rows into a new table with automatic row
          // ids gives [2, 2].
          responder.resolve(Json::array({out->rows_affected, out->last_insert_id}));
        });
  }

  void close(shell::Invocation& inv) {
    shell::ArgReader args(inv.command, inv.payload);
    auto db = args.optional<std::string>("db");
    if (!db) return inv.responder.reject(db.error());
    std::vector<std::shared_ptr<Connection>> closing;
    {
      // Under the lock the connections are just moved out of the map; destroying them is left to
      // the task, so other commands do not wait for it. From here on a query gets "not loaded".
      std::lock_guard lock(state_->mutex);
      auto& open = state_->connections;
      if (*db) {
        auto it = open.find(**db);
        if (it == open.end()) return inv.responder.reject("database " + **db + " not loaded");
        closing.push_back(std::move(it->second));
        open.erase(it);
      } else {
        for (auto& [k, c] : open) closing.push_back(std::move(c));
        open.clear();
      }
    }
    // Closing may write (a checkpoint); a query still running keeps its connection until it ends.
    app(inv).runtime().spawn_blocking([closing = std::move(closing), responder = inv.responder]() mutable {
      closing.clear();
      responder.resolve(true);
    });
  }

  // The open connections, shared with tasks that may outlive the plugin at exit.
  struct State {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Connection>> connections;
    // Returns a shared copy, or null when the key is not loaded, so the connection stays valid
    // after the lock is gone. It takes the mutex itself and must not be called with it held.
    std::shared_ptr<Connection> find(const std::string& key) {
      std::lock_guard lock(mutex);
      auto it = connections.find(key);
      return it == connections.end() ? nullptr : it->second;
    }
  };

  shell::App* app_ = nullptr;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace

std::unique_ptr<shell::Plugin> make_sql_plugin() { return std::make_unique<SqlPlugin>(); }

}  // namespace vexa::plugins
