/*
 * Takes one request to the log service from admission to decoded object: a bulkhead place is
 * obtained, the request is sent while that place is held, and the reply is decoded after it is
 * given back. Refusals and send failures go through the Reporter before being returned, while
 * decoding errors skip it. The bulkhead overload chains both steps for callers with nothing to do
 * in between.
 */
#include "cmd/action/rpc/internal/logic/logservice.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "cmd/action/rpc/internal/logic/httpclient.h"
#include "cmd/action/rpc/internal/logic/replylimits.h"
#include "common/err/panic.h"

namespace logic {

LogServiceRequest ConfiguredRequest(const config::ThirdPartServerInfoConf& conf,
                                    std::string_view url, std::string_view body) {
  return {conf.PostMethod, url, body, conf.XSourceIp, conf.ContentType};
}

void PrintLine(const std::string& line) {
  std::string out = line + "\n";
  // Text still buffered by stdio has to go out first, because write bypasses that buffer and would
  // overtake it.
  std::fflush(stdout);
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
    // A write may take only part of the text, so the pointer and the count advance by n until
    // nothing is left.
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void Reporter::Failure(const common::Error& err) const {
  if (logger_) {
    logger_->Error(err.text());
  } else {
    PrintLine(err.text());
  }
}

common::Error EnterLogService(common::Bulkhead& exchanges, const Reporter& reporter,
                              common::Bulkhead::Place* place) {
  *place = exchanges.TryEnter();
  if (*place) return {};
  reporter.Failure(exchanges.refusal());
  return exchanges.refusal();
}

common::Error ExchangeWithLogService(const LogServiceRequest& req, const Reporter& reporter,
                                     common::Bulkhead::Place place, JsonObject* reply) {
  HttpReply raw;
  {
    // The place lives only in this block, so decoding a large reply does not keep another exchange
    // out.
    common::Bulkhead::Place held = std::move(place);
    const HttpHeader headers[] = {{"X-Source-Ip", req.source_ip},
                                  {"Content-Type", req.content_type}};
    if (common::Error err = SendHttp({req.method, req.url, req.body, headers}, &raw)) {
      reporter.Failure(err);
      return err;
    }
  }
  JsonValue decoded;
  if (common::Error err = DecodeJson(raw.body, kMaxReplyValues, &decoded)) return err;
  JsonObject* object = decoded.mutable_object();
  if (object == nullptr) {
    throw common::Panic("log service reply is not a JSON object: got " +
                        std::string(KindName(decoded.kind())));
  }
  *reply = std::move(*object);
  return {};
}

common::Error ExchangeWithLogService(const LogServiceRequest& req, const Reporter& reporter,
                                     common::Bulkhead& exchanges, JsonObject* reply) {
  common::Bulkhead::Place place;
  if (common::Error err = EnterLogService(exchanges, reporter, &place)) return err;
  return ExchangeWithLogService(req, reporter, std::move(place), reply);
}

}  // namespace logic
