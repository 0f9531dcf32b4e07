// The MySQL data source text:
//   [user[:password]@][protocol[(address)]]/dbname[?name=value&...]
// The last "/" starts the database name, the last "@" before it ends the
// account part, whose first ":" separates the password.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "common/err/error.h"

namespace sqlx {

struct DsnConfig {
  std::string user;
  std::string password;
  std::string net = "tcp";              // "tcp" or "unix"
  std::string addr = "127.0.0.1:3306";  // host:port, or the socket path for "unix"
  std::string db;
  std::string charset = "utf8mb4";
  std::string collation = "utf8mb4_general_ci";  // empty: the charset's default
  std::chrono::milliseconds timeout{0};          // connect time limit; 0: none
  enum class Tls { kOff, kVerify, kSkipVerify };
  Tls tls = Tls::kOff;  // "tls": false, true or skip-verify

  // For "tcp": the host and the port of `addr`.
  std::string Host() const;
  unsigned Port() const;
};

// Parses a data source text; honours the parameters charset (first of a
// comma list), collation, timeout and tls (a tls value it cannot honour is
// refused rather than dropped), and ignores the others. An empty text means
// every default.
common::Result<DsnConfig> ParseDsn(std::string_view dsn);

// What follows the last "@" (the whole text without one): the part of a data
// source text that may be shown, as it never holds the account or password.
std::string DsnWithoutAccount(std::string_view dsn);

}  // namespace sqlx
