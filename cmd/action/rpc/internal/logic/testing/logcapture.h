// Test-only: captures standard output and standard error around a block and
// splits them into log records (JSON lines with "level" and "content") and
// other lines.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace logic::testing {

struct LogRecord {
  std::string level;
  std::string content;
  friend bool operator==(const LogRecord&, const LogRecord&) = default;
  friend std::ostream& operator<<(std::ostream& os, const LogRecord& r) {
    return os << r.level << ": " << r.content;
  }
};

struct Captured {
  std::vector<LogRecord> records;         // in order, stdout's first, then stderr's
  std::vector<std::string> stdout_lines;  // stdout lines that are not records
};

class CaptureOutput {
 public:
  CaptureOutput() {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  Captured Stop() {
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    Captured c;
    Split(out, &c, true);
    Split(err, &c, false);
    return c;
  }

 private:
  static void Split(const std::string& text, Captured* c, bool is_stdout) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_object() && j.contains("level") && j.contains("content")) {
        const auto& content = j["content"];
        c->records.push_back({j["level"].get<std::string>(),
                              content.is_string() ? content.get<std::string>() : content.dump()});
      } else if (is_stdout) {
        c->stdout_lines.push_back(line);
      }
    }
  }
};

}  // namespace logic::testing
