// The exchange with the log service shared by the four operations: one
// request, the whole reply read and decoded as a JSON object. Build, send and
// read failures are reported (an error record through the call logger, or a
// line on standard output) and returned; a decoding failure, among them a
// reply of more than kMaxReplyValues values (replylimits.h), is returned
// without a report; a reply that is JSON but not an object is an internal
// failure of the call (common::Panic). The exchange is not bound to the call's
// context: its deadline and cancellation do not end it. At most as many
// exchanges run at once as the given bulkhead allows; one more is refused at
// once (UNAVAILABLE) and reported like a send failure. A caller that must not
// start other work it cannot take back (a stored row) before knowing it will
// get a place takes the place first (EnterLogService).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cmd/action/rpc/internal/config/config.h"
#include "cmd/action/rpc/internal/logic/jsonvalue.h"
#include "common/err/error.h"
#include "common/limit/bulkhead.h"
#include "service/logging/logging.h"

namespace logic {

// One exchange. Views of the caller's texts, which must outlive the exchange.
struct LogServiceRequest {
  std::string_view method;        // empty means GET
  std::string_view url;           // absolute http or https URL
  std::string_view body;          // sent byte for byte
  std::string_view source_ip;     // "X-Source-Ip", sent also when empty
  std::string_view content_type;  // "Content-Type", sent also when empty
};

// The request of the add, query and update exchanges: the configured method
// ("PostMethod"), source address and content type, posting `body` to `url`.
LogServiceRequest ConfiguredRequest(const config::ThirdPartServerInfoConf& conf,
                                    std::string_view url, std::string_view body);

// Where an exchange reports its failures.
class Reporter {
 public:
  // Error records through the call logger.
  static Reporter Logged(const logging::Logger& logger) { return Reporter(logger); }
  // The failure's text and a line break on standard output.
  static Reporter Console() { return Reporter(std::nullopt); }

  void Failure(const common::Error& err) const;

 private:
  explicit Reporter(std::optional<logging::Logger> logger) : logger_(std::move(logger)) {}
  std::optional<logging::Logger> logger_;
};

// Writes `line` and a line break to standard output in one write.
void PrintLine(const std::string& line);

// Takes a place in `exchanges` for one exchange. When every place is taken
// the refusal (UNAVAILABLE) is reported and returned, and nothing has been
// sent.
common::Error EnterLogService(common::Bulkhead& exchanges, const Reporter& reporter,
                              common::Bulkhead::Place* place);

// Runs one exchange in `place`, taken by EnterLogService and given back once
// the reply is read. On success *reply holds the reply's top-level object
// (the reply body itself is gone by then).
common::Error ExchangeWithLogService(const LogServiceRequest& req, const Reporter& reporter,
                                     common::Bulkhead::Place place, JsonObject* reply);

// EnterLogService, then the exchange in that place.
common::Error ExchangeWithLogService(const LogServiceRequest& req, const Reporter& reporter,
                                     common::Bulkhead& exchanges, JsonObject* reply);

}  // namespace logic
