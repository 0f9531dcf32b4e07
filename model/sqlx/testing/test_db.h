// A database of its own on the test MariaDB server (scripts/test-servers),
// holding the table `action` made from db/action.sql; dropped at the end.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mysql.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "tests/support/servers.h"

namespace sqlx::testing {

// The repository's top folder.
inline std::filesystem::path SourceDir() {
  if (const char* dir = std::getenv("ACTION_SOURCE_DIR")) return dir;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path();
}

// A plain blocking client for setting up and inspecting test data.
class AdminConn {
 public:
  AdminConn(const std::string& host, unsigned port, const std::string& user,
            const std::string& password, const std::string& db = "") {
    m_ = mysql_init(nullptr);
    unsigned protocol = MYSQL_PROTOCOL_TCP;
    mysql_options(m_, MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(m_, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (!mysql_real_connect(m_, host.c_str(), user.c_str(), password.c_str(),
                            db.empty() ? nullptr : db.c_str(), port, nullptr,
                            CLIENT_MULTI_STATEMENTS)) {
      ADD_FAILURE() << "admin connection: " << mysql_error(m_);
    }
  }
  ~AdminConn() { mysql_close(m_); }

  // Runs statements (several separated by ";" allowed); fails the test on error.
  void Exec(const std::string& sql) {
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) {
      ADD_FAILURE() << sql << ": " << mysql_error(m_);
      return;
    }
    do {
      if (MYSQL_RES* r = mysql_store_result(m_)) mysql_free_result(r);
    } while (mysql_next_result(m_) == 0);
  }

  // The first column of the first row, "NULL" for SQL NULL, "" without a row.
  std::string Scalar(const std::string& sql) {
    std::string out;
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) {
      ADD_FAILURE() << sql << ": " << mysql_error(m_);
      return out;
    }
    if (MYSQL_RES* r = mysql_store_result(m_)) {
      if (MYSQL_ROW row = mysql_fetch_row(r)) out = row[0] ? row[0] : "NULL";
      mysql_free_result(r);
    }
    return out;
  }

 private:
  MYSQL* m_;
};

struct ServerEnv {
  std::string host;
  unsigned port = 3306;
  std::string user;
  std::string password;
};

// A fresh database with the table `action`.
class TestDb {
 public:
  explicit TestDb(ServerEnv env) : env_(std::move(env)) {
    std::random_device rd;
    name_ = fmt::format("store_test_{:08x}", rd());
    admin_ = std::make_unique<AdminConn>(env_.host, env_.port, env_.user, env_.password);
    admin_->Exec(fmt::format("CREATE DATABASE `{}` CHARACTER SET utf8mb4", name_));
    admin_->Exec(fmt::format("USE `{}`", name_));
    std::ifstream schema(SourceDir() / "db" / "action.sql");
    std::stringstream text;
    text << schema.rdbuf();
    EXPECT_FALSE(text.str().empty()) << "db/action.sql not found";
    admin_->Exec(text.str());
  }
  ~TestDb() { admin_->Exec(fmt::format("DROP DATABASE IF EXISTS `{}`", name_)); }

  // The data source text of the database, as the configuration writes it.
  std::string Dsn() const {
    return fmt::format("{}:{}@tcp({}:{})/{}?charset=utf8mb4", env_.user, env_.password, env_.host,
                       env_.port, name_);
  }
  AdminConn& admin() { return *admin_; }
  const std::string& name() const { return name_; }

 private:
  ServerEnv env_;
  std::string name_;
  std::unique_ptr<AdminConn> admin_;
};

}  // namespace sqlx::testing

// Fills `var` (a sqlx::testing::ServerEnv) from the test server's environment,
// or skips the test (fails it under CI=true).
#define REQUIRE_MYSQL_ENV(var)                                 \
  REQUIRE_SERVER_ENV(var##_host, "ACTION_TEST_MYSQL_HOST");    \
  REQUIRE_SERVER_ENV(var##_port, "ACTION_TEST_MYSQL_PORT");    \
  ::sqlx::testing::ServerEnv var {                             \
    var##_host, static_cast<unsigned>(std::stoul(var##_port)), \
        ::testsupport::Env("ACTION_TEST_MYSQL_USER"),          \
        ::testsupport::Env("ACTION_TEST_MYSQL_PASSWORD")       \
  }
