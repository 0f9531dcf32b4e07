// What the insert benchmarks share: a MariaDB server's address, plain
// Connector/C helpers, the sample action and the baseline they measure
// against (a prepared INSERT on one blocking connection), and the CPU time of
// a process. Each PlainInserter belongs to one thread.
#pragma once

#include <mysql.h>

#include <string>

#include "model/actionmodel_gen.h"

namespace benchsupport {

struct Server {
  std::string host;
  unsigned port;
  std::string user;
  std::string password;
};

// Prints "bench: <what>" on standard error and exits with status 1.
[[noreturn]] void Die(const std::string& what);

// The value of the argument --name=VALUE, else `fallback`; dies when the
// argument is missing and `fallback` is null.
std::string Flag(int argc, char** argv, const std::string& name, const char* fallback);

// A blocking TCP connection (utf8mb4, several statements per query) to `db`
// (none when null).
MYSQL* Connect(const Server& s, const char* db);
// Runs statements, dropping their results.
void Run(MYSQL* m, const std::string& sql);
// The data source text of `db` on the server, as the service's configuration writes it.
std::string Dsn(const Server& s, const char* db);

// The action every benchmark inserts, under the id given.
model::Action SampleAction(std::string id);

// The store's insert statement, with a placeholder for each of the twelve columns.
extern const char kInsert[];

// The baseline: one blocking connection to `db` and the prepared insert of
// the sample action.
class PlainInserter {
 public:
  PlainInserter(const Server& s, const char* db);
  ~PlainInserter();
  PlainInserter(const PlainInserter&) = delete;
  PlainInserter& operator=(const PlainInserter&) = delete;

  // Inserts the sample action under `id`; dies on failure.
  void Insert(const std::string& id);
  // Inserts the twelve column texts, in column order; false on failure, and
  // then error() says why.
  bool Insert(const std::string* const (&texts)[12]);
  // The last failure as "Error <number> (<SQL state>): <message>".
  std::string error() const;

 private:
  MYSQL* m_;
  MYSQL_STMT* st_;
  model::Action a_;
};

// CPU seconds used so far by this process (`pid` 0) or by the process `pid`
// (read from /proc; 0 when it cannot be read).
double CpuSeconds(long pid);

}  // namespace benchsupport
