#include "db/ado_connection.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>

#include "base/files.h"
#include "db/ado_dataset.h"
#include "tests/db/temp_database.h"
#include "tests/support/descriptor_exhaustion.h"

namespace appsrv::db {
namespace {

class ConnectionTest : public TempDatabaseTest {
 protected:
  std::string single_value(const std::string& sql) {
    TADODataSet ds(&connection_);
    ds.SetCommandText(sql);
    ds.Open();
    return ds.Fields(0).AsString();
  }
};

TEST_F(ConnectionTest, ReadsTheDataSourceOfTheConnectionText) {
  EXPECT_EQ(connection_.data_source(), path_);
  TADOConnection other;
  other.SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0; data source=/a/b/../TEST.mdb;");
  EXPECT_EQ(other.data_source(), "/a/b/../TEST.mdb");
  other.SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;");
  EXPECT_THROW(other.Execute("select 1"), DatabaseError);
}

// A mistyped path must not become an empty database whose every statement fails "no such
// table" far from the cause.
TEST_F(ConnectionTest, AMissingFileIsNamedAndNotCreated) {
  const std::string missing = folder_ + "missing.mdb";
  TADOConnection other;
  other.SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + missing + ";");
  EXPECT_EQ(database_error([&] { other.Execute("select 1"); }),
            "database file not found: " + missing);
  EXPECT_FALSE(base::file_exists(missing));
  EXPECT_FALSE(other.Connected());
}

// What operators are shown of a connection text: never a password.
TEST_F(ConnectionTest, DescribesTheDatabaseWithoutItsPassword) {
  EXPECT_EQ(connection_.Describe(), path_ + " (SQLite " + sqlite3_libversion() + ")");
  struct Case {
    const char* source;
    const char* want;
  };
  const Case cases[] = {
      {"postgresql://app:secret@db.example:5433/shop",
       "PostgreSQL database shop on db.example:5433 as app"},
      {"host=10.0.0.7 port=5432 dbname=appserver user=app password=secret",
       "PostgreSQL database appserver on 10.0.0.7:5432 as app"},
      {"host=x password=secret nosuchkey=1", "PostgreSQL (connection text libpq cannot read)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    TADOConnection pg;
    pg.SetConnectionString(std::string("Provider=PostgreSQL;Data Source=") + c.source + ";");
    EXPECT_EQ(pg.Describe(), c.want);
  }
}

TEST_F(ConnectionTest, OpensTheFileOnTheFirstStatementInWalMode) {
  EXPECT_FALSE(connection_.Connected());
  exec("create table T (ID integer primary key, Name text)");
  EXPECT_TRUE(connection_.Connected());
  EXPECT_EQ(single_value("pragma journal_mode"), "wal");
  EXPECT_EQ(single_value("pragma busy_timeout"), std::to_string(kBusyTimeoutMs));
  EXPECT_THROW(connection_.SetConnectionString("Data Source=/tmp/other;"), DatabaseError);
}

// The settings harden_connection gives every SQLite connection, read back from `db`.
void expect_hardened(sqlite3* db) {
  struct Setting {
    int option;
    int want;
    const char* name;
  };
  const Setting settings[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive"},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "trusted schema"},
      {SQLITE_DBCONFIG_ENABLE_FTS3_TOKENIZER, 0, "fts3 tokenizer"},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "load extension"},
  };
  for (const Setting& setting : settings) {
    SCOPED_TRACE(setting.name);
    int now = -1;
    ASSERT_EQ(sqlite3_db_config(db, setting.option, -1, &now), SQLITE_OK);
    EXPECT_EQ(now, setting.want);
  }
}

int refuse_inserts(int action, const char*, const char*, const char*, const char*) {
  return action == SQLITE_INSERT ? SQLITE_DENY : SQLITE_OK;
}

// However the file was left, the connection that opens it (again) reads and writes in WAL
// mode, waits for locks, maps the file and asks its statement guard; a file already in WAL
// mode is not set again, so these are checked on every way there.
TEST_F(ConnectionTest, EveryOpenLeavesTheSameSettingsHoweverTheFileWasLeft) {
  struct Case {
    const char* name;
    std::function<void()> leave;  // prepares the file before the connection opens it
  };
  const auto other_connection = [this](const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
  };
  const Case cases[] = {
      {"an empty file", [] {}},
      {"created in rollback mode elsewhere",
       [&] { other_connection("create table Other (ID integer primary key)"); }},
      {"in WAL mode, closed by this connection",
       [this] {
         exec("create table Other (ID integer primary key)");
         connection_.Close();
       }},
      {"taken out of WAL mode by another connection",
       [&] {
         exec("create table Other (ID integer primary key)");
         connection_.Close();
         other_connection("pragma journal_mode=DELETE");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    connection_.Close();
    base::remove_tree(folder_);
    ASSERT_TRUE(base::force_directories(folder_));
    base::write_file(path_, "");  // connections never create their file
    c.leave();
    connection_.SetStatementGuard(nullptr);
    connection_.Open();
    EXPECT_EQ(single_value("pragma journal_mode"), "wal");
    EXPECT_EQ(single_value("pragma busy_timeout"), std::to_string(kBusyTimeoutMs));
    EXPECT_EQ(single_value("pragma mmap_size"), "16777216");
    expect_hardened(connection_.handle());
    exec("create table if not exists T (ID integer primary key)");
    connection_.SetStatementGuard(&refuse_inserts);
    EXPECT_NE(database_error([&] { exec("insert into T values (1)"); }).find("not authorized"),
              std::string::npos);
    connection_.SetStatementGuard(nullptr);
    EXPECT_EQ(connection_.Execute("insert into T values (1)"), 1);
    // Another process sees the file in WAL mode too.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "pragma journal_mode", -1, &stmt, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
}

TEST_F(ConnectionTest, ExecuteRunsExactlyOneStatement) {
  exec("create table T (ID integer primary key, Name text)");
  struct Case {
    std::string_view sql;
    bool refused;
  };
  // clang-format off
  const Case cases[] = {
      {"insert into T(Name) values('a')",                                  false},
      {"insert into T(Name) values('b');",                                 false},
      {"insert into T(Name) values('c'); -- trailing comment",             false},
      {"insert into T(Name) values('d');;  \r\n ",                         false},
      {"insert into T(Name) values('x'); delete from T",                   true},
      {"insert into T(Name) values('x'); drop table T; --",                true},
      {"insert into T(Name) values('x'); garbage that is no statement",    true},
      {"insert into T(Name) values(';'); insert into T(Name) values('x')", true},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    if (c.refused) {
      EXPECT_EQ(database_error([&] { connection_.Execute(c.sql); }),
                "Execute runs one statement at a time: " + std::string(c.sql));
    } else {
      EXPECT_EQ(connection_.Execute(c.sql), 1);
    }
  }
  // Nothing of a refused text ran.
  EXPECT_EQ(single_value("select group_concat(Name, '') from T"), "abcd");
  EXPECT_EQ(connection_.Execute("  -- only a comment"), 0);
}

TEST_F(ConnectionTest, FailuresCarryTheDatabaseMessage) {
  struct Case {
    std::string_view sql;
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      {"delete from Nope",        "sqlite3_prepare_v2: no such table: Nope"},
      {"insert into T values(1)", "sqlite3_prepare_v2: no such table: T"},
      {"selec 1",                 "sqlite3_prepare_v2: near \"selec\": syntax error"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(database_error([&] { connection_.Execute(c.sql); }), c.message);
  }
  exec("create table U (ID integer primary key)");
  exec("insert into U values(1)");
  EXPECT_EQ(database_error([&] { connection_.Execute("insert into U values(1)"); }),
            "sqlite3_step: UNIQUE constraint failed: U.ID");
}

// Without any guard, the connection's own settings already refuse what would load code,
// plant a function pointer or corrupt the file; the application's own writes (in a
// transaction, in WAL mode, to an FTS4 table through its own interface) go on.
TEST_F(ConnectionTest, TheConnectionRefusesWhatWouldCorruptTheFileOrLoadCode) {
  exec("create table T (ID integer primary key, Name text)");
  exec("create virtual table F using fts4(Body)");
  exec("insert into F(Body) values('hello world')");
  struct Case {
    std::string_view sql;
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      {"select load_extension('libm.so.6')",
       "sqlite3_step: not authorized"},
      {"select fts3_tokenizer('simple', x'4141414141414141')",
       "sqlite3_step: fts3tokenize disabled"},
      {"insert into F_content values(7, 'planted')",
       "sqlite3_prepare_v2: table F_content may not be modified"},
      {"delete from F_segdir",
       "sqlite3_prepare_v2: table F_segdir may not be modified"},
      {"update sqlite_master set sql = 'create table T(x)' where name = 'T'",
       "sqlite3_prepare_v2: table sqlite_master may not be modified"},
  };
  // clang-format on
  exec("pragma writable_schema = on");  // has no effect on a defensive connection
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(database_error([&] { connection_.Execute(c.sql); }), c.message);
  }
  exec("pragma journal_mode = off");  // refused quietly: the file stays in WAL mode
  EXPECT_EQ(single_value("pragma journal_mode"), "wal");

  connection_.BeginTrans();
  exec("insert into T(Name) values('a')");
  exec("insert into T(Name) values('b')");
  exec("update T set Name = 'c' where Name = 'b'");
  exec("delete from T where Name = 'a'");
  exec("insert into F(Body) values('second row')");
  connection_.CommitTrans();
  EXPECT_EQ(single_value("select group_concat(Name) from T"), "c");
  EXPECT_EQ(single_value("select count(*) from F where F match 'hello OR second'"), "2");
  EXPECT_EQ(single_value("pragma integrity_check"), "ok");
}

int refuse_upper_and_secret(int action, const char* arg1, const char* arg2, const char*,
                            const char*) {
  if (action == SQLITE_FUNCTION && std::string_view(arg2) == "upper") {
    return SQLITE_DENY;
  }
  if (action == SQLITE_READ && std::string_view(arg1) == "Secret") {
    return SQLITE_DENY;
  }
  return action == SQLITE_INSERT ? SQLITE_DENY : SQLITE_OK;
}

// A statement calling a function the guard refuses fails with a message that names it; other
// refusals keep SQLite's own text.
TEST_F(ConnectionTest, FailuresNameTheFunctionTheGuardRefused) {
  exec("create table T (ID integer primary key, Name text)");
  exec("create table Secret (Code text)");
  connection_.SetStatementGuard(&refuse_upper_and_secret);
  struct Case {
    std::string_view sql;
    std::string_view message;
  };
  // clang-format off
  const Case cases[] = {
      {"select upper(Name) from T",              "The function upper is not allowed in a query."},
      {"select lower(Name) from T where upper(Name) = 'A'",
                                                 "The function upper is not allowed in a query."},
      {"select Code from Secret",                "sqlite3_prepare_v2: access to Secret.Code is prohibited"},
      {"insert into T(Name) values('x')",        "sqlite3_prepare_v2: not authorized"},
      {"select nosuch(Name) from T",             "sqlite3_prepare_v2: no such function: nosuch"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    EXPECT_EQ(database_error([&] { connection_.Execute(c.sql); }), c.message);
    EXPECT_EQ(database_error([&] { connection_.TakeStatement(c.sql); }), c.message);
  }
  // A refusal is not carried over to the next statement's failure.
  EXPECT_EQ(database_error([&] { connection_.Execute("select * from Nope"); }),
            "sqlite3_prepare_v2: no such table: Nope");
  EXPECT_EQ(single_value("select lower(Name) from T union all select 'ok'"), "ok");
  connection_.SetStatementGuard(nullptr);
}

TEST_F(ConnectionTest, SecondConnectionSeesCommittedRows) {
  exec("create table T (ID integer primary key)");
  TADOConnection other;
  other.SetConnectionString(connection_.ConnectionString());
  other.Execute("insert into T values(5)");
  EXPECT_EQ(single_value("select count(*) from T"), "1");
}

// True when this process maps `path` itself (not its -wal or -shm file).
bool maps_file(const std::string& path) {
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    if (line.size() > path.size() && line.ends_with(" " + path)) {
      return true;
    }
  }
  return false;
}

int cache_bytes(sqlite3* db) {
  int current = 0;
  int highest = 0;
  sqlite3_db_status(db, SQLITE_DBSTATUS_CACHE_USED, &current, &highest, 0);
  return current;
}

// The cache goes back alone, cheaply; the mapping goes back only when asked, and is made again
// by the next read.
TEST_F(ConnectionTest, ReleasingTheCacheKeepsTheMappingUntilItIsReleasedAndReadsGoOn) {
  connection_.ReleaseCache();  // closed: nothing to give back
  connection_.ReleaseMapping();
  EXPECT_FALSE(connection_.MayHoldMapping());
  exec("create table T (ID integer primary key, Name text)");
  exec(
      "insert into T with recursive n(i) as (select 1 union all select i + 1 from n where i < "
      "5000) select i, printf('name %d', i) from n");
  exec("pragma wal_checkpoint(truncate)");
  EXPECT_EQ(single_value("select count(*) from T"), "5000");
  EXPECT_TRUE(maps_file(path_));
  EXPECT_TRUE(connection_.MayHoldMapping());
  const int cached = cache_bytes(connection_.handle());

  connection_.ReleaseCache();
  EXPECT_LT(cache_bytes(connection_.handle()), cached);
  EXPECT_TRUE(maps_file(path_));
  EXPECT_TRUE(connection_.MayHoldMapping());
  EXPECT_EQ(single_value("select Name from T where ID = 1234"), "name 1234");

  connection_.ReleaseMapping();
  EXPECT_FALSE(maps_file(path_));
  EXPECT_FALSE(connection_.MayHoldMapping());
  EXPECT_TRUE(connection_.Connected());

  EXPECT_EQ(single_value("select Name from T where ID = 4321"), "name 4321");
  EXPECT_TRUE(maps_file(path_));
  EXPECT_TRUE(connection_.MayHoldMapping());
  connection_.Close();
  EXPECT_FALSE(maps_file(path_));
  EXPECT_FALSE(connection_.MayHoldMapping());
}

// What Open raised; checked once descriptors are free again, because the sanitizers' own
// checks need a descriptor of their own.
std::exception_ptr open_failure(TADOConnection& connection) {
  try {
    connection.Open();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST_F(ConnectionTest, OutOfDescriptorsOpeningFailsAsUnavailableUntilSomeAreFree) {
  exec("create table T (ID integer primary key)");
  connection_.Close();
  // The database file, then its WAL and shared-memory files, fail to open.
  for (int spare : {0, 1, 2}) {
    SCOPED_TRACE(spare);
    std::exception_ptr failure;
    bool connected = true;
    {
      testing::DescriptorExhaustion exhausted(spare);
      failure = open_failure(connection_);
      connected = connection_.Connected();
    }
    EXPECT_FALSE(connected);
    ASSERT_NE(failure, nullptr);
    try {
      std::rethrow_exception(failure);
    } catch (const DatabaseUnavailable& e) {
      EXPECT_NE(std::string(e.what()).find("out of file descriptors"), std::string::npos)
          << e.what();
      EXPECT_NE(dynamic_cast<const base::ResourceShortage*>(&e), nullptr);
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
  }
  EXPECT_EQ(single_value("select count(*) from T"), "0");
}

TEST_F(ConnectionTest, OutOfDescriptorsTheShortageHandlerMayFreeSomeForASecondTry) {
  exec("create table T (ID integer primary key)");
  connection_.Close();
  int calls = 0;
  std::exception_ptr refused;
  {
    testing::DescriptorExhaustion exhausted;
    connection_.on_descriptor_shortage = [&] {
      ++calls;
      return false;
    };
    refused = open_failure(connection_);
    connection_.on_descriptor_shortage = [&] {
      ++calls;
      exhausted.Free(3);
      return true;
    };
    connection_.Open();
  }
  EXPECT_NE(refused, nullptr);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(single_value("select count(*) from T"), "0");
}

}  // namespace
}  // namespace appsrv::db
