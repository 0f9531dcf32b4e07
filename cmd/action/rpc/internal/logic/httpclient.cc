#include "cmd/action/rpc/internal/logic/httpclient.h"

#include <pthread.h>

#include <cctype>
#include <mutex>
#include <vector>

#include <curl/curl.h>

namespace logic {

namespace {

constexpr const char* kUserAgent = "action-rpc/1.0";
constexpr const char* kProtocols = "http,https";

// The process-wide share object: connection cache, DNS cache and TLS
// sessions, each guarded by its own lock. Built on first use and kept until
// the process ends (exchanges may still run on other threads at exit).
class SharedCache {
 public:
  static CURLSH* Get() {
    static SharedCache* cache = new SharedCache();
    return cache->share_;
  }

 private:
  SharedCache() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    for (pthread_mutex_t& m : mu_) pthread_mutex_init(&m, &attr);
    pthread_mutexattr_destroy(&attr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    share_ = curl_share_init();
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &SharedCache::Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &SharedCache::Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    pthread_mutex_lock(static_cast<SharedCache*>(self)->Mutex(data));
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    pthread_mutex_unlock(static_cast<SharedCache*>(self)->Mutex(data));
  }
  pthread_mutex_t* Mutex(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? &mu_[i] : &mu_[0];
  }

  CURLSH* share_ = nullptr;
  // Adaptive: the connection cache is held for very short spells by many
  // threads; a brief spin before sleeping avoids most futex round trips.
  pthread_mutex_t mu_[CURL_LOCK_DATA_LAST];
};

// Multi handles that drive the transfers. Keeping them spares each exchange
// the creation of one (with its wake-up socket pair); each serves one
// exchange at a time. Kept until the process ends, like the shared cache.
class Drivers {
 public:
  static Drivers& Get() {
    static Drivers* drivers = new Drivers();
    return *drivers;
  }
  CURLM* Acquire() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        CURLM* m = idle_.back();
        idle_.pop_back();
        return m;
      }
    }
    CURLM* m = curl_multi_init();
    // The shared cache holds busy connections too; below this many it closes
    // no idle one when a transfer ends.
    if (m != nullptr) curl_multi_setopt(m, CURLMOPT_MAXCONNECTS, kConnectionCacheSize);
    return m;
  }
  void Release(CURLM* m, bool healthy) {
    if (healthy) {
      std::lock_guard<std::mutex> lock(mu_);
      if (idle_.size() < kMaxIdleDrivers) {
        idle_.push_back(m);
        return;
      }
    }
    curl_multi_cleanup(m);
  }

 private:
  static constexpr std::size_t kMaxIdleDrivers = 256;
  std::mutex mu_;
  std::vector<CURLM*> idle_;
};

// Runs the transfer of `h` to its end; the same result as curl_easy_perform.
CURLcode Perform(CURL* h, std::string* cause) {
  CURLM* m = Drivers::Get().Acquire();
  if (m == nullptr) {
    *cause = "cannot create an HTTP client";
    return CURLE_OUT_OF_MEMORY;
  }
  CURLMcode mc = curl_multi_add_handle(m, h);
  CURLcode result = CURLE_OK;
  if (mc == CURLM_OK) {
    int running = 1;
    while (mc == CURLM_OK && running != 0) {
      mc = curl_multi_perform(m, &running);
      // Waits for the sockets, at most until curl's next timer.
      if (mc == CURLM_OK && running != 0) mc = curl_multi_poll(m, nullptr, 0, 1000, nullptr);
    }
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) result = msg->data.result;
    }
    curl_multi_remove_handle(m, h);
  }
  if (mc != CURLM_OK) {
    *cause = curl_multi_strerror(mc);
    result = CURLE_RECV_ERROR;
  }
  Drivers::Get().Release(m, mc == CURLM_OK);
  return result;
}

// RFC 9110 token characters.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

bool ValidMethod(const std::string& m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// No control characters other than horizontal tab (no header injection).
bool ValidHeaderValue(const std::string& v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// Parses an absolute http or https URL into *out; else returns the cause.
std::string ParseUrl(const std::string& url, Url* out) {
  if (url.find('\0') != std::string::npos) return "URL contains a NUL byte";
  Url u(curl_url());
  if (u == nullptr) return "out of memory";
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::string("invalid URL: ") + curl_url_strerror(rc);
  char* scheme = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || scheme == nullptr) {
    return "invalid URL: no scheme";
  }
  std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https") return "unsupported protocol scheme \"" + s + "\"";
  *out = std::move(u);
  return "";
}

std::size_t AppendBody(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

}  // namespace

struct HttpReply::Handle {
  CURL* easy = nullptr;
  ~Handle() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
};

HttpReply::HttpReply() = default;
HttpReply::~HttpReply() = default;
HttpReply::HttpReply(HttpReply&&) noexcept = default;
HttpReply& HttpReply::operator=(HttpReply&&) noexcept = default;

common::Error HttpReply::Close() {
  handle_.reset();
  return {};
}

std::string MethodOp(const std::string& method) {
  std::string op = method.empty() ? "GET" : method;
  for (std::size_t i = 0; i < op.size(); ++i) {
    auto c = static_cast<unsigned char>(op[i]);
    op[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return op;
}

common::Error SendHttp(const HttpRequest& req, HttpReply* reply) {
  const std::string method = req.method.empty() ? "GET" : req.method;
  auto fail = [&](const std::string& cause) {
    return common::Error::New(MethodOp(method) + " \"" + req.url + "\": " + cause);
  };

  if (!ValidMethod(method)) return fail("invalid method \"" + method + "\"");
  Url url;
  if (std::string cause = ParseUrl(req.url, &url); !cause.empty()) return fail(cause);
  HeaderList headers;
  for (const auto& [name, value] : req.headers) {
    if (!ValidHeaderValue(value)) return fail("invalid header field value for \"" + name + "\"");
    // "Name;" is how curl is told to send a header with an empty value.
    if (!headers.Add(value.empty() ? name + ";" : name + ": " + value)) return fail("out of memory");
  }
  // No "Expect: 100-continue" for large bodies, no default "Accept".
  if (!headers.Add("Expect:") || !headers.Add("Accept:")) return fail("out of memory");

  auto handle = std::make_unique<HttpReply::Handle>();
  handle->easy = curl_easy_init();
  CURL* h = handle->easy;
  if (h == nullptr) return fail("cannot create an HTTP client");

  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string body;
  curl_easy_setopt(h, CURLOPT_SHARE, SharedCache::Get());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());  // parsed once, used as it stands
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(kHttpTimeout).count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kHttpConnectTimeout).count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);

  // POST goes through curl's own POST so that 301/302/303 turn it into GET as
  // browsers do; any other method is sent as given. Every method but GET and
  // HEAD carries a content length, also for an empty body.
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method != "GET" || !req.body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body.data());
    if (method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  std::string cause;
  CURLcode rc = Perform(h, &cause);
  if (rc != CURLE_OK) {
    if (cause.empty()) cause = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
    return fail(cause);
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, nullptr);

  reply->status_ = status;
  reply->body_ = std::move(body);
  reply->handle_ = std::move(handle);
  return {};
}

}  // namespace logic
