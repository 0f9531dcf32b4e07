/*
 * Helpers that talk to the database through the blocking C client and end the process on the first
 * failure, so callers need no error paths of their own. The exception is the array form of Insert,
 * which returns false and leaves the reason in the statement handle for error() to read.
 * PlainInserter opens its own connection, prepares the statement once and then only rebinds and
 * executes it for each row. CpuSeconds returns a running total, so a caller measures a stretch of
 * work by subtracting two readings.
 */
#include "bench/store/insert_support.h"

#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace benchsupport {

void Die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// The first matching argument wins, and "--name=" with nothing after it yields an empty string,
// not the fallback.
std::string Flag(int argc, char** argv, const std::string& name, const char* fallback) {
  const std::string key = "--" + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind(key, 0) == 0) return argv[i] + key.size();
  }
  if (fallback == nullptr) Die("missing --" + name);
  return fallback;
}

MYSQL* Connect(const Server& s, const char* db) {
  MYSQL* m = mysql_init(nullptr);
  unsigned protocol = MYSQL_PROTOCOL_TCP;
  // Options take effect only when set before mysql_real_connect. Without this one the client
  // library would use a Unix socket for the host "localhost".
  mysql_options(m, MYSQL_OPT_PROTOCOL, &protocol);
  mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (!mysql_real_connect(m, s.host.c_str(), s.user.c_str(), s.password.c_str(), db, s.port,
                          nullptr, CLIENT_MULTI_STATEMENTS)) {
    Die(std::string("connect: ") + mysql_error(m));
  }
  return m;
}

void Run(MYSQL* m, const std::string& sql) {
  if (mysql_real_query(m, sql.data(), sql.size()) != 0)
    Die(sql.substr(0, 80) + ": " + mysql_error(m));
  // Each statement's result has to be fetched and freed before the connection accepts another
  // command, else the next query fails as out of sync.
  do {
    if (MYSQL_RES* r = mysql_store_result(m)) mysql_free_result(r);
  } while (mysql_next_result(m) == 0);
}

std::string Dsn(const Server& s, const char* db) {
  return fmt::format("{}:{}@tcp({}:{})/{}?charset=utf8mb4", s.user, s.password, s.host, s.port, db);
}

model::Action SampleAction(std::string id) {
  model::Action a;
  a.Id = std::move(id);
  a.SubjectId = "subject-0001";
  a.SubjectName = {"Some User", true};
  a.SubjectDescription = {"a benchmark subject", true};
  a.SubjectType = {"user", true};
  a.Ip = {"10.1.2.3", true};
  a.SubjectAction = {"login", true};
  a.ObjectId = "object-0001";
  a.ObjectName = {"console", true};
  a.ObjectDescription = {"the admin console", true};
  a.RequestUrl = {"/api/v1/login", true};
  a.ExecuteDate = {"2024-05-06 07:08:09", true};
  return a;
}

// The column order here must match the order of the texts array in Insert.
const char kInsert[] =
    "insert into `action` (`id`,`subject_id`,`subject_name`,`subject_description`,`subject_type`,"
    "`ip`,`subject_action`,`object_id`,`object_name`,`object_description`,`request_url`,"
    "`execute_date`) values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";

PlainInserter::PlainInserter(const Server& s, const char* db)
    : m_(Connect(s, db)), st_(mysql_stmt_init(m_)), a_(SampleAction("")) {
  // The statement is an array, so sizeof counts its closing NUL, which the length must leave out.
  if (mysql_stmt_prepare(st_, kInsert, sizeof kInsert - 1) != 0) Die(mysql_stmt_error(st_));
}

PlainInserter::~PlainInserter() {
  // The statement belongs to the connection, so it is closed first.
  mysql_stmt_close(st_);
  mysql_close(m_);
}

void PlainInserter::Insert(const std::string& id) {
  a_.Id = id;
  const std::string* texts[] = {&a_.Id,
                                &a_.SubjectId,
                                &a_.SubjectName.String,
                                &a_.SubjectDescription.String,
                                &a_.SubjectType.String,
                                &a_.Ip.String,
                                &a_.SubjectAction.String,
                                &a_.ObjectId,
                                &a_.ObjectName.String,
                                &a_.ObjectDescription.String,
                                &a_.RequestUrl.String,
                                &a_.ExecuteDate.String};
  if (!Insert(texts)) Die(mysql_stmt_error(st_));
}

bool PlainInserter::Insert(const std::string* const (&texts)[12]) {
  MYSQL_BIND bind[12] = {};
  for (int k = 0; k < 12; ++k) {
    bind[k].buffer_type = MYSQL_TYPE_STRING;
    // The bind holds pointers into the caller's strings, which must stay unchanged until the
    // execute below returns.
    bind[k].buffer = const_cast<char*>(texts[k]->data());
    bind[k].buffer_length = texts[k]->size();
  }
  return mysql_stmt_bind_param(st_, bind) == 0 && mysql_stmt_execute(st_) == 0;
}

std::string PlainInserter::error() const {
  return fmt::format("Error {} ({}): {}", mysql_stmt_errno(st_), mysql_stmt_sqlstate(st_),
                     mysql_stmt_error(st_));
}

double CpuSeconds(long pid) {
  if (pid == 0) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
  }
  std::ifstream stat(fmt::format("/proc/{}/stat", pid));
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // Fields after the command name (which may hold blanks): utime and stime
  // are the 12th and 13th of them.
  std::istringstream rest(line.substr(line.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  // Counting starts after the name, at the state letter, the line's 3rd field, so utime, its 14th,
  // is the 12th here.
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  // At 100 ticks a second, 250 ticks give 2.5 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace benchsupport
