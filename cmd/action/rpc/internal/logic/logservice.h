// The exchange with the log service shared by the four operations: one
// request, the whole reply read and decoded as a JSON object. Build, send and
// read failures are reported (an error record through the call logger, or a
// line on standard output) and returned; a decoding failure is returned
// without a report; a reply that is JSON but not an object is an internal
// failure of the call (common::Panic). The exchange is not bound to the call's
// context: its deadline and cancellation do not end it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/action/rpc/internal/config/config.h"
#include "cmd/action/rpc/internal/logic/jsonvalue.h"
#include "common/err/error.h"
#include "service/logging/logging.h"

namespace logic {

struct LogServiceRequest {
  std::string method;  // empty means GET
  std::string url;
  std::string body;          // sent byte for byte
  std::string source_ip;     // "X-Source-Ip", sent also when empty
  std::string content_type;  // "Content-Type", sent also when empty
};

// Where an exchange reports its failures.
class Reporter {
 public:
  // Error records through the call logger, close failures included.
  static Reporter Logged(const logging::Logger& logger) { return Reporter(logger); }
  // The failure's text and a line break on standard output; close failures ignored.
  static Reporter Console() { return Reporter(std::nullopt); }

  void Failure(const common::Error& err) const;
  void CloseFailure(const common::Error& err) const;

 private:
  explicit Reporter(std::optional<logging::Logger> logger) : logger_(std::move(logger)) {}
  std::optional<logging::Logger> logger_;
};

// Writes `line` and a line break to standard output in one write.
void PrintLine(const std::string& line);

// The decoded reply. The operation holds it until it has read what it needs
// and written its records; it is closed then (Close() or the destructor), and
// a close failure goes to the reporter without changing the call's result.
class LogServiceReply {
 public:
  LogServiceReply() : reporter_(Reporter::Console()) {}
  LogServiceReply(JsonObject object, std::function<common::Error()> closer, Reporter reporter)
      : object_(std::move(object)), closer_(std::move(closer)), reporter_(std::move(reporter)) {}
  ~LogServiceReply() { Close(); }
  LogServiceReply(LogServiceReply&& other) noexcept;
  LogServiceReply& operator=(LogServiceReply&& other) noexcept;

  const JsonObject& object() const { return object_; }
  void Close();

 private:
  JsonObject object_;
  std::function<common::Error()> closer_;
  Reporter reporter_;
};

// Runs one exchange. On success *reply holds the reply's top-level object.
common::Error ExchangeWithLogService(const LogServiceRequest& req, const Reporter& reporter,
                                     LogServiceReply* reply);

// The logged exchange with the configured method ("PostMethod"), source
// address and content type, posting `body` to `url`.
common::Error ExchangeConfigured(const config::ThirdPartServerInfoConf& conf,
                                 const std::string& url, std::string_view body,
                                 const logging::Logger& logger, LogServiceReply* reply);

}  // namespace logic
