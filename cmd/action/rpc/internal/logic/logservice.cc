#include "cmd/action/rpc/internal/logic/logservice.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "cmd/action/rpc/internal/logic/httpclient.h"
#include "common/err/panic.h"

namespace logic {

LogServiceRequest ConfiguredRequest(const config::ThirdPartServerInfoConf& conf,
                                    std::string_view url, std::string_view body) {
  return {conf.PostMethod, url, body, conf.XSourceIp, conf.ContentType};
}

void PrintLine(const std::string& line) {
  std::string out = line + "\n";
  std::fflush(stdout);
  const char* p = out.data();
  std::size_t left = out.size();
  while (left > 0) {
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

common::Error ExchangeWithLogService(const LogServiceRequest& req, const Reporter& reporter,
                                     common::Bulkhead& exchanges, JsonObject* reply) {
  HttpReply raw;
  {
    common::Bulkhead::Place place = exchanges.TryEnter();
    const HttpHeader headers[] = {{"X-Source-Ip", req.source_ip},
                                  {"Content-Type", req.content_type}};
    common::Error err =
        place ? SendHttp({req.method, req.url, req.body, headers}, &raw) : exchanges.refusal();
    if (err) {
      reporter.Failure(err);
      return err;
    }
  }
  JsonValue decoded;
  if (common::Error err = DecodeJson(raw.body, &decoded)) return err;
  JsonObject* object = decoded.mutable_object();
  if (object == nullptr) {
    throw common::Panic("log service reply is not a JSON object: got " +
                        std::string(KindName(decoded.kind())));
  }
  *reply = std::move(*object);
  return {};
}

}  // namespace logic
