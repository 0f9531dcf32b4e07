// One HTTP exchange over libcurl: each exchange runs on an easy handle in the
// state of a new one, taken from the process-wide pool of idle handles of its
// origin, whose keep-alive connections it reuses (curlpool.h). Redirects are
// followed (at most kMaxRedirects, http and https only), gzip replies are
// undone, proxy settings come from the environment. Failure texts read
// <Method> "<url>": <cause>, e.g. Post "http://h/p": Failed to connect ...;
// the URL's password and query values are shown as "xxxxx" there.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/err/error.h"

namespace logic {

// Bounds of one exchange, so that a silent peer cannot hold a worker forever.
inline constexpr std::chrono::seconds kHttpTimeout{60};
inline constexpr std::chrono::seconds kHttpConnectTimeout{10};
inline constexpr long kMaxRedirects = 10;
// The largest reply body read, counted after gzip decoding; a longer reply
// fails the exchange ("reply body larger than 8388608 bytes").
inline constexpr std::size_t kMaxReplyBytes = 8 << 20;

using HttpHeader = std::pair<std::string_view, std::string_view>;

// Views of the caller's texts; they must outlive SendHttp.
struct HttpRequest {
  std::string_view method;  // empty means GET
  std::string_view url;     // absolute http or https URL
  std::string_view body;    // sent byte for byte
  // Sent once each, in this order, also when the value is empty.
  std::span<const HttpHeader> headers;
};

// A reply read whole. The transfer is over by then: its handle, with its
// connection, is back in the pool.
struct HttpReply {
  long status = 0;
  std::string body;
};

// "Post" for "POST": the method's first letter in capitals, the rest in lower
// case; "Get" for an empty method.
std::string MethodOp(std::string_view method);

// Checks the request, sends it and reads the whole reply. An invalid method,
// URL or header value is refused before anything is sent.
common::Error SendHttp(const HttpRequest& req, HttpReply* reply);

}  // namespace logic
