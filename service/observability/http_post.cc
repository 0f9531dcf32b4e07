/*
 * Sends one POST through a libcurl handle made and freed within the call, so concurrent calls
 * share only the one-time library set-up. Two callbacks take in the answer: one drops the body,
 * the other keeps the status text.
 */
#include "service/observability/http_post.h"

#include <curl/curl.h>

#include "common/text/url_redaction.h"

namespace observability {

namespace {

// Claims every byte as handled: a smaller count makes libcurl abort the transfer, and with no
// callback the body would go to stdout.
size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// Keeps the text of the last status line (after redirects or 100 Continue).
size_t StatusLine(char* data, size_t size, size_t n, void* out) {
  std::string line(data, size * n);
  if (line.rfind("HTTP/", 0) == 0) {
    // "HTTP/1.1 404 Not Found" leaves "404 Not Found"; a line without a space leaves an empty
    // status.
    size_t sp = line.find(' ');
    std::string status = sp == std::string::npos ? "" : line.substr(sp + 1);
    while (!status.empty() && (status.back() == '\r' || status.back() == '\n')) status.pop_back();
    *static_cast<std::string*>(out) = status;
  }
  return size * n;
}

}  // namespace

common::Result<PostAnswer> PostBody(const std::string& url, const std::string& content_type,
                                    const std::string& body, std::chrono::milliseconds limit,
                                    const std::vector<std::string>& extra) {
  // A function-local static is initialised once, even when several threads make their first call
  // together.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  (void)curl_ready;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return common::Error::New("cannot make an HTTP client");
  std::string header = "Content-Type: " + content_type;
  struct curl_slist* headers = curl_slist_append(nullptr, header.c_str());
  for (const std::string& line : extra) headers = curl_slist_append(headers, line.c_str());
  PostAnswer answer;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  // With the size given, a body containing zero bytes is sent whole; libcurl would otherwise
  // measure it with strlen.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // Keeps libcurl from using signals for its time-outs, which do not mix with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Discard);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, StatusLine);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.status);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.code);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK) {
    return common::Error::New("Post \"" + common::RedactedUrl(url) +
                              "\": " + (error[0] ? error : curl_easy_strerror(rc)));
  }
  return answer;
}

}  // namespace observability
