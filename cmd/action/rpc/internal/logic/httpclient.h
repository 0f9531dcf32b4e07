// One HTTP exchange over libcurl: a fresh easy handle per exchange, all of
// them sharing one process-wide cache of keep-alive connections. Redirects are
// followed (at most kMaxRedirects, http and https only), gzip replies are
// undone, proxy settings come from the environment. Failure texts read
// <Method> "<url>": <cause>, e.g. Post "http://h/p": Failed to connect ...
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/err/error.h"

namespace logic {

// Bounds of one exchange, so that a silent peer cannot hold a worker forever.
inline constexpr std::chrono::seconds kHttpTimeout{60};
inline constexpr std::chrono::seconds kHttpConnectTimeout{10};
inline constexpr long kMaxRedirects = 10;
// Connections (busy and idle) the shared cache keeps before closing idle ones.
inline constexpr long kConnectionCacheSize = 256;

struct HttpRequest {
  std::string method;  // empty means GET
  std::string url;     // absolute http or https URL
  std::string body;    // sent byte for byte
  // Sent once each, in this order, also when the value is empty.
  std::vector<std::pair<std::string, std::string>> headers;
};

// A reply whose body has been read whole. Close() ends the exchange (the easy
// handle is released; its connection stays in the shared cache).
class HttpReply {
 public:
  HttpReply();
  ~HttpReply();
  HttpReply(HttpReply&&) noexcept;
  HttpReply& operator=(HttpReply&&) noexcept;

  long status() const { return status_; }
  const std::string& body() const { return body_; }
  common::Error Close();

 private:
  friend common::Error SendHttp(const HttpRequest& req, HttpReply* reply);
  struct Handle;
  long status_ = 0;
  std::string body_;
  std::unique_ptr<Handle> handle_;
};

// "Post" for "POST": the method's first letter in capitals, the rest in lower
// case; "Get" for an empty method.
std::string MethodOp(const std::string& method);

// Checks the request, sends it and reads the whole reply. An invalid method,
// URL or header value is refused before anything is sent.
common::Error SendHttp(const HttpRequest& req, HttpReply* reply);

}  // namespace logic
