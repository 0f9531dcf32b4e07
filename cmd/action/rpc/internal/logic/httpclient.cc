#include "cmd/action/rpc/internal/logic/httpclient.h"

#include <curl/curl.h>

#include <cctype>

#include "cmd/action/rpc/internal/logic/curlpool.h"
#include "common/text/url_redaction.h"

namespace logic {

namespace {

constexpr const char* kProtocols = "http,https";
// No "Expect: 100-continue" for large bodies, no default "Accept". The agent
// and the accepted encoding travel in the kept header list too, so curl does
// not format them afresh for every exchange (a header given here replaces
// curl's own of that name); gzip replies are still undone, as
// CURLOPT_ACCEPT_ENCODING is set below.
constexpr std::string_view kFixedHeaderLines =
    "Expect:\nAccept:\nUser-Agent: action-rpc/1.0\nAccept-Encoding: gzip\n";

// RFC 9110 token characters.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool ValidMethod(std::string_view m) {
  if (m.empty()) return false;
  for (unsigned char c : m) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// No control characters other than horizontal tab (no header injection).
bool ValidHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// A URL as given, parsed, with its origin.
struct ParsedUrl {
  std::string text;
  Url url;
  std::string origin;
};

// One part of a parsed URL; false when the URL has no such part.
bool GetPart(CURLU* u, CURLUPart part, unsigned flags, std::string* out) {
  char* text = nullptr;
  if (curl_url_get(u, part, &text, flags) != CURLUE_OK || text == nullptr) return false;
  out->assign(text);
  curl_free(text);
  return true;
}

// Parses an absolute http or https URL into *out and names its origin in
// *origin ("scheme://host:port", the host in lower case, the port explicit);
// else returns the cause.
std::string ParseUrl(const std::string& url, Url* out, std::string* origin) {
  if (url.find('\0') != std::string::npos) return "URL contains a NUL byte";
  Url u(curl_url());
  if (u == nullptr) return "out of memory";
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::string("invalid URL: ") + curl_url_strerror(rc);
  std::string scheme, host, port;
  if (!GetPart(u.get(), CURLUPART_SCHEME, 0, &scheme)) return "invalid URL: no scheme";
  if (scheme != "http" && scheme != "https")
    return "unsupported protocol scheme \"" + scheme + "\"";
  if (!GetPart(u.get(), CURLUPART_HOST, 0, &host)) return "invalid URL: no host";
  if (!GetPart(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, &port)) return "invalid URL: no port";
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  origin->assign(scheme).append("://").append(host).append(":").append(port);
  *out = std::move(u);
  return "";
}

// Builds the list from header lines separated by '\n'; nullptr when out of memory.
HeaderList BuildHeaderList(const std::string& lines) {
  HeaderList list;
  std::string line;
  for (std::size_t at = 0; at < lines.size();) {
    std::size_t end = lines.find('\n', at);
    line.assign(lines, at, end - at);
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return nullptr;
    (void)list.release();
    list.reset(next);
    at = end + 1;
  }
  return list;
}

// Where the reply body goes. The callback never throws into curl's C frames:
// a body past kMaxReplyBytes, or memory running out, ends the transfer.
struct BodySink {
  std::string body;
  bool too_large = false;
  bool out_of_memory = false;
};

std::size_t AppendBody(char* data, std::size_t size, std::size_t n, void* out) noexcept {
  auto* sink = static_cast<BodySink*>(out);
  const std::size_t len = size * n;
  if (len > kMaxReplyBytes - sink->body.size()) {
    sink->too_large = true;
    return 0;  // anything but len makes curl stop with a write error
  }
  try {
    sink->body.append(data, len);
  } catch (...) {
    sink->out_of_memory = true;
    return 0;
  }
  return len;
}

// Checks the method and the header values and builds the header lines (in a
// buffer of the thread's, kept for its next exchange); else the cause.
std::string BuildHeaderLines(std::string_view method, std::span<const HttpHeader> headers,
                             std::string* lines) {
  if (!ValidMethod(method)) return "invalid method \"" + std::string(method) + "\"";
  lines->clear();
  for (const auto& [name, value] : headers) {
    if (!ValidHeaderValue(value))
      return "invalid header field value for \"" + std::string(name) + "\"";
    // "Name;" is how curl is told to send a header with an empty value.
    lines->append(name).append(value.empty() ? ";" : ": ").append(value).append("\n");
  }
  lines->append(kFixedHeaderLines);
  return "";
}

// The URL parsed, from the thread's cache of the last URL it parsed (exchanges
// mostly go to the same configured address); nullptr with the cause in
// *cause when it cannot be parsed. curl uses the parsed form as it stands and
// never changes it.
const ParsedUrl* CachedUrl(std::string_view text, std::string* cause) {
  thread_local ParsedUrl last;
  if (last.url == nullptr || last.text != text) {
    last = {};
    *cause = ParseUrl(std::string(text), &last.url, &last.origin);
    if (!cause->empty()) return nullptr;
    last.text.assign(text);
  }
  return &last;
}

// Gives the handle the header list built from `lines`; the list of its last
// exchange serves again when it was built from the same lines.
bool SetHeaderList(KeptHandle* kept, const std::string& lines) {
  if (kept->headers != nullptr && kept->header_lines == lines) return true;
  kept->header_lines.clear();
  kept->headers = BuildHeaderList(lines);
  if (kept->headers == nullptr) return false;
  kept->header_lines = lines;
  return true;
}

// Every option of one exchange but its method and body.
void SetTransferOptions(CURL* h, const ParsedUrl& url, curl_slist* headers, char* errbuf,
                        BodySink* sink) {
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // The handle's own connection cache: the connection of its origin, and one
  // more for an exchange redirected elsewhere.
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, kConnectionsPerHandle);
  curl_easy_setopt(h, CURLOPT_CURLU, url.url.get());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, kProtocols);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kHttpTimeout).count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::chrono::milliseconds(kHttpConnectTimeout).count()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // A declared length past the bound is refused before the body is read; the
  // write callback holds the decoded body to the same bound.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxReplyBytes));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, sink);
}

// POST goes through curl's own POST so that 301/302/303 turn it into GET as
// browsers do; any other method is sent as given. Every method but GET and
// HEAD carries a content length, also for an empty body. `custom_method`
// holds the method text for as long as the transfer runs.
void SetMethodAndBody(CURL* h, std::string_view method, std::string_view body,
                      std::string* custom_method) {
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    return;
  }
  if (method == "GET" && body.empty()) return;
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  // Never a null pointer: curl would then read the body from standard input.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.empty() ? "" : body.data());
  if (method != "POST") {
    custom_method->assign(method);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, custom_method->c_str());
  }
}

// The cause of a failed transfer.
std::string TransferFailure(CURLcode rc, const char* errbuf, const BodySink& sink) {
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    return "reply body larger than " + std::to_string(kMaxReplyBytes) + " bytes";
  }
  if (sink.out_of_memory) return "out of memory reading the reply body";
  return errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
}

}  // namespace

std::string MethodOp(std::string_view method) {
  std::string op(method.empty() ? "GET" : method);
  for (std::size_t i = 0; i < op.size(); ++i) {
    auto c = static_cast<unsigned char>(op[i]);
    op[i] = static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return op;
}

common::Error SendHttp(const HttpRequest& req, HttpReply* reply) {
  const std::string_view method = req.method.empty() ? "GET" : req.method;
  auto fail = [&](std::string_view cause) {
    std::string text = MethodOp(method);
    text.append(" \"").append(common::RedactedUrl(req.url)).append("\": ").append(cause);
    return common::Error::New(std::move(text));
  };

  thread_local std::string header_lines;
  if (std::string cause = BuildHeaderLines(method, req.headers, &header_lines); !cause.empty())
    return fail(cause);
  std::string cause;
  const ParsedUrl* url = CachedUrl(req.url, &cause);
  if (url == nullptr) return fail(cause);

  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  BodySink sink;
  std::string custom_method;
  // Declared after the buffers it points to: it is reset before they go away.
  PooledHandle handle(url->origin);
  KeptHandle* kept = handle.get();
  if (kept == nullptr) return fail("cannot create an HTTP client");
  if (!SetHeaderList(kept, header_lines)) return fail("out of memory");

  CURL* h = kept->easy;
  SetTransferOptions(h, *url, kept->headers.get(), errbuf, &sink);
  SetMethodAndBody(h, method, req.body, &custom_method);
  CURLcode rc = curl_easy_perform(h);
  if (rc != CURLE_OK) return fail(TransferFailure(rc, errbuf, sink));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply->status);
  reply->body = std::move(sink.body);
  return {};
}

}  // namespace logic
