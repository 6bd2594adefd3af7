// The SQL plugin through its commands: loading, bound values, the answer
// shapes, the connection settings and the features the page's schema uses.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "plugin_caller.hpp"
#include "test_app.hpp"
#include "shell/plugins/sql/sql.hpp"

namespace vexa {
namespace {

using shell::Payload;

// Runs the SQL plugin's load, execute, select and close commands against real database files in
// the test app's config folder. The helpers pack their arguments as JSON and return the whole
// answer as one string, "ok: " with JSON or "error: " with the reason, so tests compare exact
// text. SetUp initializes the plugin and then loads kDb, which must happen before any query on it.
// Both steps use ASSERT, so a test body does not run after a failed setup.
class SqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(plugin_->initialize(app_));
    ASSERT_EQ(load(kDb), "ok: \"sqlite:folioport.sqlite\"");
  }

  std::string load(const std::string& db) { return caller_.text("load", Payload(Json{{"db", db}})); }
  std::string execute(const std::string& query, Json values = Json::array(), const std::string& db = kDb) {
    return caller_.text("execute", Payload(Json{{"db", db}, {"query", query}, {"values", std::move(values)}}));
  }
  std::string select(const std::string& query, Json values = Json::array(), const std::string& db = kDb) {
    return caller_.text("select", Payload(Json{{"db", db}, {"query", query}, {"values", std::move(values)}}));
  }

  static constexpr const char* kDb = "sqlite:folioport.sqlite";
  // The order matters: caller_ is built from app_ and plugin_, so both must exist before it and
  // are destroyed after it.
  testing::TestApp app_;
  std::unique_ptr<shell::Plugin> plugin_ = plugins::make_sql_plugin();
  test::Caller caller_{app_, *plugin_};
};

TEST_F(SqlTest, LoadCreatesTheFileInTheConfigFolder) {
  // The name after "sqlite:" is relative to the config folder.
  EXPECT_TRUE(std::filesystem::exists(app_.app_config() + "/folioport.sqlite"));
  // Loading again answers the same name and keeps the connection.
  EXPECT_EQ(execute("CREATE TABLE t (x)"), "ok: [0,0]");
  EXPECT_EQ(load(kDb), "ok: \"sqlite:folioport.sqlite\"");
  EXPECT_EQ(select("SELECT count(*) AS n FROM t"), "ok: [{\"n\":0}]");
  // The "nested" folder is not made by the test, so load has to create it.
  EXPECT_EQ(load("sqlite:nested/other.db"), "ok: \"sqlite:nested/other.db\"");
  EXPECT_TRUE(std::filesystem::exists(app_.app_config() + "/nested/other.db"));
  EXPECT_EQ(load("postgres://x"), "error: unsupported database postgres://x: expected sqlite:<file name>");
  // An empty file name is refused too; the doubled colon is the given name followed by the
  // message's own colon.
  EXPECT_EQ(load("sqlite:"), "error: unsupported database sqlite:: expected sqlite:<file name>");
}

TEST_F(SqlTest, ValuesAreBoundAndRowsAnswerTheirTypes) {
  // The columns have no declared type, so SQLite converts nothing and each value keeps the type it
  // was bound with.
  ASSERT_EQ(execute("CREATE TABLE v (i, r, t, b, n, f)"), "ok: [0,0]");
  EXPECT_EQ(execute("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?)",
                    Json::array({42, 1.5, "x'); DROP TABLE v; --", Json::array({0, 1, 255}), nullptr, true})),
            "ok: [1,1]");
  // The quote and the DROP TABLE come back as plain text because they were bound, not pasted into
  // the query. SQLite has no boolean type, so true returns as 1.
  EXPECT_EQ(select("SELECT * FROM v"),
            "ok: [{\"i\":42,\"r\":1.5,\"t\":\"x'); DROP TABLE v; --\",\"b\":[0,1,255],\"n\":null,\"f\":1}]");
  // Asks SQLite itself for the stored types, which the JSON answer alone would not prove: the
  // array of numbers from 0 to 255 must be a blob.
  EXPECT_EQ(select("SELECT typeof(i) AS i, typeof(r) AS r, typeof(t) AS t, typeof(b) AS b, typeof(n) AS n FROM v"),
            "ok: [{\"i\":\"integer\",\"r\":\"real\",\"t\":\"text\",\"b\":\"blob\",\"n\":\"null\"}]");
  // Objects and arrays that are not bytes are stored as their JSON text.
  EXPECT_EQ(execute("INSERT INTO v (t) VALUES (?), (?)", Json::array({Json{{"a", 1}}, Json::array({1, 300})})),
            "ok: [2,3]");
  // 300 does not fit in a byte, so that array was kept as text. The rowid condition skips the row
  // inserted first.
  EXPECT_EQ(select("SELECT t FROM v WHERE rowid > ? ORDER BY rowid", Json::array({1})),
            "ok: [{\"t\":\"{\\\"a\\\":1}\"},{\"t\":\"[1,300]\"}]");
  // A numbered parameter used twice takes a single value.
  EXPECT_EQ(select("SELECT ?1 || ?1 AS twice", Json::array({"ab"})), "ok: [{\"twice\":\"abab\"}]");
  // The largest signed 64-bit integer must stay exact; passing through a double would round it up
  // by one.
  EXPECT_EQ(select("SELECT 9223372036854775807 AS big, 0.1 + 0.2 AS sum"),
            "ok: [{\"big\":9223372036854775807,\"sum\":0.30000000000000004}]");
  // SQLite would treat an unbound parameter as NULL, so the plugin has to report the shortage
  // itself.
  EXPECT_EQ(select("SELECT ? AS a, ? AS b", Json::array({1})),
            "error: the query has more parameters than the 1 values given");
}

TEST_F(SqlTest, ExecuteCountsOnlyTheRowsItChanged) {
  ASSERT_EQ(execute("CREATE TABLE t (id INTEGER PRIMARY KEY, x)"), "ok: [0,0]");
  // The answer is the number of changed rows, then the last inserted rowid.
  EXPECT_EQ(execute("INSERT INTO t (x) VALUES (1), (2), (3)"), "ok: [3,3]");
  // Rows 2 and 3 match, leaving x as 1, 3 and 4. An UPDATE does not move the last rowid, so it
  // stays 3.
  EXPECT_EQ(execute("UPDATE t SET x = x + 1 WHERE x >= ?", Json::array({2})), "ok: [2,3]");
  // A statement that changes nothing does not report the previous statement's count.
  EXPECT_EQ(execute("CREATE INDEX tx ON t (x)"), "ok: [0,3]");
  // Several statements in one query: counts add up, values are handed out in order.
  EXPECT_EQ(execute("INSERT INTO t (x) VALUES (?); DELETE FROM t WHERE x = ?;", Json::array({10, 4})), "ok: [2,4]");
  // The insert added 10 as row 4 and the delete removed the 4 in row 3: two changes, last rowid 4.
  EXPECT_EQ(select("SELECT x FROM t ORDER BY id"), "ok: [{\"x\":1},{\"x\":3},{\"x\":10}]");
  EXPECT_EQ(execute("INSERT INTO nope VALUES (1)"), "error: database error: no such table: nope (code 1)");
}

TEST_F(SqlTest, ForeignKeysAreEnforcedAndTriggersDoNotRecurse) {
  ASSERT_EQ(execute("CREATE TABLE parent (id INTEGER PRIMARY KEY);"
                    "CREATE TABLE child (id INTEGER PRIMARY KEY, parent INTEGER REFERENCES parent(id));"),
            "ok: [0,0]");
  // No parent 7 exists. 787 is SQLite's extended code for a foreign key failure, where the plain
  // constraint code would be 19.
  EXPECT_EQ(execute("INSERT INTO child (parent) VALUES (?)", Json::array({7})),
            "error: database error: FOREIGN KEY constraint failed (code 787)");
  // SQLite keeps these settings per connection, so they are read back through the plugin's own
  // connection.
  EXPECT_EQ(select("PRAGMA foreign_keys"), "ok: [{\"foreign_keys\":1}]");
  EXPECT_EQ(select("PRAGMA recursive_triggers"), "ok: [{\"recursive_triggers\":0}]");

  // With recursive triggers this insert would fire itself until the depth limit.
  ASSERT_EQ(execute("CREATE TABLE log (n INTEGER);"
                    "CREATE TRIGGER again AFTER INSERT ON log BEGIN INSERT INTO log VALUES (NEW.n + 1); END;"),
            "ok: [0,0]");
  // The trigger's row is not the statement's: one row changed, the last insert is the statement's.
  EXPECT_EQ(execute("INSERT INTO log VALUES (1)"), "ok: [1,1]");
  // The 2 shows that the trigger ran once, and the absence of a 3 that its own insert did not fire
  // it again.
  EXPECT_EQ(select("SELECT n FROM log ORDER BY n"), "ok: [{\"n\":1},{\"n\":2}]");
}

TEST_F(SqlTest, TheLibraryHasTheFeaturesThePageUses) {
  // Only the start of the answer is compared, which leaves the last rowid open.
  ASSERT_EQ(execute("CREATE VIRTUAL TABLE docs5 USING fts5(body);"
                    "CREATE VIRTUAL TABLE docs4 USING fts4(body);"
                    "CREATE VIRTUAL TABLE docs3 USING fts3(body);")
                .substr(0, 7),
            "ok: [0,");
  for (const char* table : {"docs5", "docs4", "docs3"}) {
    std::string t(table);
    ASSERT_EQ(execute("INSERT INTO " + t + " (body) VALUES (?), (?)", Json::array({"the quick fox", "a lazy dog"})).substr(0, 6),
              "ok: [2");
    // The table name stands on the left of MATCH to search the whole row, a form that all three
    // FTS versions accept.
    EXPECT_EQ(select("SELECT body FROM " + t + " WHERE " + t + " MATCH ?", Json::array({"fox"})),
              "ok: [{\"body\":\"the quick fox\"}]")
        << t;
  }
  ASSERT_EQ(execute("CREATE VIRTUAL TABLE boxes USING rtree(id, minX, maxX, minY, maxY)").substr(0, 7), "ok: [0,");
  ASSERT_EQ(execute("INSERT INTO boxes VALUES (1, 0, 10, 0, 10), (2, 20, 30, 20, 30)").substr(0, 6), "ok: [2");
  // Asks for boxes spanning 5 on the x axis: 0 to 10 does, while 20 to 30 fails on minX.
  EXPECT_EQ(select("SELECT id FROM boxes WHERE minX <= ? AND maxX >= ?", Json::array({5, 5})), "ok: [{\"id\":1}]");
  EXPECT_EQ(select("SELECT json_extract(?, '$.a[1]') AS v, json_group_array(x) AS g FROM (SELECT 1 AS x UNION ALL "
                   "SELECT 2)",
                   Json::array({"{\"a\":[5,6]}"})),
            "ok: [{\"v\":6,\"g\":\"[1,2]\"}]");
  // dbstat exists only when SQLite is built with it, so the query itself fails on a library
  // without it.
  auto stat = select("SELECT count(*) > 0 AS pages FROM dbstat");
  EXPECT_EQ(stat, "ok: [{\"pages\":1}]");
}

TEST_F(SqlTest, CloseOneOrAll) {
  ASSERT_EQ(load("sqlite:second.db"), "ok: \"sqlite:second.db\"");
  ASSERT_EQ(execute("CREATE TABLE keep (x); INSERT INTO keep VALUES (5);"), "ok: [1,1]");
  EXPECT_EQ(caller_.text("close", Payload(Json{{"db", kDb}})), "ok: true");
  EXPECT_EQ(select("SELECT 1"), "error: database sqlite:folioport.sqlite not loaded");
  EXPECT_EQ(select("SELECT 1 AS one", Json::array(), "sqlite:second.db"), "ok: [{\"one\":1}]");
  // Closing a database that is no longer loaded is an error, not a silent success.
  EXPECT_EQ(caller_.text("close", Payload(Json{{"db", kDb}})), "error: database sqlite:folioport.sqlite not loaded");
  // Without a db key, close applies to every loaded database; here that is second.db.
  EXPECT_EQ(caller_.text("close", Payload(Json::object())), "ok: true");
  EXPECT_EQ(select("SELECT 1", Json::array(), "sqlite:second.db"), "error: database sqlite:second.db not loaded");
  // The data is on disk: a new load sees it.
  ASSERT_EQ(load(kDb), "ok: \"sqlite:folioport.sqlite\"");
  EXPECT_EQ(select("SELECT x FROM keep"), "ok: [{\"x\":5}]");
}

TEST_F(SqlTest, ConcurrentCallsOnOneConnectionAreSerialised) {
  ASSERT_EQ(execute("CREATE TABLE c (x INTEGER)"), "ok: [0,0]");
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::future<int>> done;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run. All of them share
    // one caller and one connection.
    done.push_back(std::async(std::launch::async, [this, t] {
      int ok = 0;
      for (int i = 0; i < kEach; ++i) {
        // t * 100 + i is different for every insert: thread 2 at step 3 writes 203.
        auto r = execute("INSERT INTO c VALUES (?); SELECT count(*) FROM c;", Json::array({t * 100 + i}));
        // The rowid depends on how the threads interleave, so only the count is checked. A count
        // that included another thread's insert would not match.
        if (r.rfind("ok: [1,", 0) == 0) ++ok;
      }
      return ok;
    }));
  }
  int total = 0;
  // get() waits for the thread and rethrows an exception from it.
  for (auto& f : done) total += f.get();
  EXPECT_EQ(total, kThreads * kEach);
  // The total shows that no insert was lost, the distinct count that no value was written twice.
  EXPECT_EQ(select("SELECT count(*) AS n, count(DISTINCT x) AS d FROM c"),
            "ok: [{\"n\":" + std::to_string(kThreads * kEach) + ",\"d\":" + std::to_string(kThreads * kEach) + "}]");
}

TEST_F(SqlTest, ArgumentsAreChecked) {
  EXPECT_EQ(caller_.text("select", Payload(Json{{"db", kDb}})), "error: command plugin:sql|select missing required key query");
  EXPECT_EQ(caller_.text("execute", Payload(Json{{"db", kDb}, {"query", "SELECT 1"}, {"values", "x"}})),
            "error: plugin:sql|execute: values must be an array");
  shell::Invocation inv;
  // A command name the plugin does not know is declined through the return value.
  EXPECT_FALSE(plugin_->handle("migrate", inv));
}

}  // namespace
}  // namespace vexa
