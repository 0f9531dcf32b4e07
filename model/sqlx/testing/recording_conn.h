// A SqlConn that records each statement with its arguments (rendered as the
// statement log shows them) and answers with prepared rows or errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/sqlx/render.h"
#include "model/sqlx/sqlconn.h"
#include "model/sqlx/testing/vector_rows.h"

namespace sqlx::testing {

class RecordingConn : public SqlConn {
 public:
  struct Call {
    std::string method;    // "Exec", "QueryRow" or "QueryRows"
    std::string query;     // the statement text
    std::string rendered;  // the statement with its arguments in place
    size_t args = 0;
  };

  // What the next statements answer: queries read these columns and rows.
  std::vector<std::string> columns;
  std::vector<Row> rows;
  common::Error err;
  ExecResult result;

  std::vector<Call> calls;

  common::Result<ExecResult> ExecCtx(const common::Context&, std::string_view query,
                                     std::span<const Arg> args) override {
    Record("Exec", query, args);
    if (err) return err;
    return result;
  }
  common::Error QueryRowCtx(const common::Context&, const RowsScanner& scan, std::string_view query,
                            std::span<const Arg> args) override {
    Record("QueryRow", query, args);
    return Answer(scan);
  }
  common::Error QueryRowsCtx(const common::Context&, const RowsScanner& scan,
                             std::string_view query, std::span<const Arg> args) override {
    Record("QueryRows", query, args);
    return Answer(scan);
  }

 private:
  void Record(const char* method, std::string_view query, std::span<const Arg> args) {
    calls.push_back({method, std::string(query), Render(query, args), args.size()});
  }
  common::Error Answer(const RowsScanner& scan) {
    if (err) return err;
    VectorRows answer(columns, rows);
    return scan(answer);
  }
};

}  // namespace sqlx::testing
