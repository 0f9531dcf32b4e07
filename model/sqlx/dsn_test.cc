/*
 * Checks the data source parser from four sides: one text with every part filled in, a table of
 * short texts that lean on defaults, texts that must be refused, and the part that may be shown
 * without the account. No server is needed, as only strings are parsed.
 */
#include "model/sqlx/dsn.h"

#include <gtest/gtest.h>

namespace sqlx {
namespace {

TEST(DsnTest, FullText) {
  // The password holds both separators: the account ends at the last "@" before the slash and
  // splits at its first ":", so "p@ss:w@rd" survives whole. parseTime is not a known parameter and
  // must not cause an error.
  auto r = ParseDsn(
      "user:p@ss:w@rd@tcp(db.local:3307)/action?charset=utf8mb4&parseTime=true&timeout=1.5s");
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(r->user, "user");
  EXPECT_EQ(r->password, "p@ss:w@rd");
  EXPECT_EQ(r->net, "tcp");
  EXPECT_EQ(r->Host(), "db.local");
  EXPECT_EQ(r->Port(), 3307u);
  EXPECT_EQ(r->db, "action");
  EXPECT_EQ(r->charset, "utf8mb4");
  EXPECT_EQ(r->timeout.count(), 1500);
}

TEST(DsnTest, Defaults) {
  struct Case {
    const char* dsn;
    const char* net;
    const char* addr;
    const char* db;
    const char* collation;
  } cases[] = {
      {"", "tcp", "127.0.0.1:3306", "", "utf8mb4_general_ci"},
      {"/", "tcp", "127.0.0.1:3306", "", "utf8mb4_general_ci"},
      {"u@/db", "tcp", "127.0.0.1:3306", "db", "utf8mb4_general_ci"},
      {"u@tcp/db", "tcp", "127.0.0.1:3306", "db", "utf8mb4_general_ci"},
      {"u@tcp(10.0.0.1)/db", "tcp", "10.0.0.1:3306", "db", "utf8mb4_general_ci"},
      {"u@tcp([::1])/db", "tcp", "[::1]:3306", "db", "utf8mb4_general_ci"},
      {"u@unix/db", "unix", "/tmp/mysql.sock", "db", "utf8mb4_general_ci"},
      {"u@unix(/run/my.sock)/db", "unix", "/run/my.sock", "db", "utf8mb4_general_ci"},
      {"u@/db?collation=utf8mb4_bin", "tcp", "127.0.0.1:3306", "db", "utf8mb4_bin"},
  };
  // Each expectation prints its text, since one loop serves all rows; ASSERT stops the test before
  // a failed result is dereferenced.
  for (const Case& c : cases) {
    auto r = ParseDsn(c.dsn);
    ASSERT_TRUE(r.ok()) << c.dsn << ": " << r.error().text();
    EXPECT_EQ(r->net, c.net) << c.dsn;
    EXPECT_EQ(r->addr, c.addr) << c.dsn;
    EXPECT_EQ(r->db, c.db) << c.dsn;
    EXPECT_EQ(r->collation, c.collation) << c.dsn;
  }
}

TEST(DsnTest, Refusals) {
  EXPECT_EQ(ParseDsn("user:pw@tcp(127.0.0.1:3306)").error().text(),
            "invalid DSN: missing the slash separating the database name");
  // The slash is found, but the part before it ends in "6" instead of a closing bracket.
  EXPECT_FALSE(ParseDsn("u@tcp(127.0.0.1:3306/db").ok());
  EXPECT_FALSE(ParseDsn("u@udp(h)/db").ok());
  // Names that end up in a statement must be plain identifiers.
  EXPECT_FALSE(ParseDsn("u@/db?collation=x;drop").ok());
  // The escape becomes a space before the name is checked, so encoding cannot slip a character
  // past the identifier rule.
  EXPECT_FALSE(ParseDsn("u@/db?charset=a%20b").ok());
  // Encryption asked for is never silently dropped.
  EXPECT_EQ(ParseDsn("u@/db?tls=custom").error().text(),
            "invalid DSN: unsupported tls value custom");
  EXPECT_EQ(ParseDsn("u@/db?tls=true").value().tls, DsnConfig::Tls::kVerify);
  EXPECT_EQ(ParseDsn("u@/db?tls=skip-verify").value().tls, DsnConfig::Tls::kSkipVerify);
}

TEST(DsnTest, ShownPartHasNoAccount) {
  // The password itself contains "@", so cutting at the first one would leave its tail visible.
  EXPECT_EQ(DsnWithoutAccount("root:s3cr@t@tcp(h:1)/db?x=1"), "tcp(h:1)/db?x=1");
  EXPECT_EQ(DsnWithoutAccount("tcp(h:1)/db"), "tcp(h:1)/db");
}

}  // namespace
}  // namespace sqlx
