#include "cmd/action/rpc/internal/logic/logservice.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <utility>

#include "cmd/action/rpc/internal/logic/httpclient.h"
#include "common/err/panic.h"

namespace logic {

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

void Reporter::CloseFailure(const common::Error& err) const {
  if (logger_) logger_->Error(err.text());
}

LogServiceReply::LogServiceReply(LogServiceReply&& other) noexcept
    : object_(std::move(other.object_)),
      closer_(std::exchange(other.closer_, nullptr)),
      reporter_(std::move(other.reporter_)) {}

LogServiceReply& LogServiceReply::operator=(LogServiceReply&& other) noexcept {
  if (this != &other) {
    Close();
    object_ = std::move(other.object_);
    closer_ = std::exchange(other.closer_, nullptr);
    reporter_ = std::move(other.reporter_);
  }
  return *this;
}

void LogServiceReply::Close() {
  if (!closer_) return;
  auto closer = std::exchange(closer_, nullptr);
  if (common::Error err = closer()) reporter_.CloseFailure(err);
}

namespace {

// The exchange itself, over views of the caller's texts.
common::Error Exchange(std::string_view method, std::string_view url, std::string_view body,
                       std::string_view source_ip, std::string_view content_type,
                       const Reporter& reporter, LogServiceReply* reply) {
  const HttpHeader headers[] = {{"X-Source-Ip", source_ip}, {"Content-Type", content_type}};
  auto raw = std::make_shared<HttpReply>();
  if (common::Error err = SendHttp({method, url, body, headers}, raw.get())) {
    reporter.Failure(err);
    return err;
  }
  // From here on the reply is closed when the caller is done with it; on the
  // failure paths below that is at once.
  auto closer = [raw] { return raw->Close(); };
  JsonValue decoded;
  common::Error err = DecodeJson(raw->body(), &decoded);
  if (err || decoded.object() == nullptr) {
    LogServiceReply({}, closer, reporter).Close();
    if (err) return err;
    throw common::Panic("log service reply is not a JSON object: got " +
                        std::string(KindName(decoded.kind())));
  }
  *reply = LogServiceReply(std::move(*decoded.mutable_object()), std::move(closer), reporter);
  return {};
}

}  // namespace

common::Error ExchangeWithLogService(const LogServiceRequest& req, const Reporter& reporter,
                                     LogServiceReply* reply) {
  return Exchange(req.method, req.url, req.body, req.source_ip, req.content_type, reporter, reply);
}

common::Error ExchangeConfigured(const config::ThirdPartServerInfoConf& conf,
                                 const std::string& url, std::string_view body,
                                 const logging::Logger& logger, LogServiceReply* reply) {
  return Exchange(conf.PostMethod, url, body, conf.XSourceIp, conf.ContentType,
                  Reporter::Logged(logger), reply);
}

}  // namespace logic
