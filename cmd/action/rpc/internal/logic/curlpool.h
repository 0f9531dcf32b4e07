// Process-wide libcurl state of the log service client: one share object
// (connection cache, DNS cache, TLS sessions) and a pool of easy handles
// attached to it. A handle leaves the pool in the state of a new one and is
// reset (curl_easy_reset) the moment its exchange ends.
#pragma once

#include <memory>
#include <string>

#include <curl/curl.h>

namespace logic {

// Connections (busy and idle) the shared cache keeps before closing idle ones.
inline constexpr long kConnectionCacheSize = 256;

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// An easy handle of the pool, with the parsed URL and the header list of its
// last exchange. Those two depend only on the URL text and the header lines
// they were built from (kept beside them), so a later exchange with the same
// texts may use them again; curl reads both without changing them.
struct KeptHandle {
  KeptHandle() = default;
  KeptHandle(const KeptHandle&) = delete;
  KeptHandle& operator=(const KeptHandle&) = delete;
  ~KeptHandle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  CURL* easy = nullptr;
  std::string url_text;
  Url url;
  std::string header_lines;
  HeaderList headers;
};

// A handle of the pool for the length of one exchange; get() is nullptr when
// no handle could be built. The destructor resets the handle (dropping every
// option, and with them its references to the exchange's buffers) and gives
// it back.
class PooledHandle {
 public:
  PooledHandle();
  ~PooledHandle();
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;

  KeptHandle* get() const { return kept_.get(); }

 private:
  std::unique_ptr<KeptHandle> kept_;
};

}  // namespace logic
