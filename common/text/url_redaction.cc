#include "common/text/url_redaction.h"

namespace common {

std::string RedactedUrl(std::string_view url) {
  constexpr std::string_view kHidden = "xxxxx";
  std::string out;
  // The user part: between "//" and the last "@" of the authority.
  std::size_t authority = url.find("//");
  authority = authority == std::string_view::npos ? 0 : authority + 2;
  std::size_t authority_end = url.find_first_of("/?#", authority);
  if (authority_end == std::string_view::npos) authority_end = url.size();
  std::size_t at = url.substr(0, authority_end).rfind('@');
  std::size_t colon = at == std::string_view::npos || at < authority
                          ? std::string_view::npos
                          : url.substr(0, at).find(':', authority);
  std::size_t from = 0;
  if (colon != std::string_view::npos) {
    out.append(url.substr(0, colon + 1)).append(kHidden);
    from = at;
  }
  // The query: every parameter's value (or a parameter without a name).
  std::size_t query = url.find('?', authority_end);
  if (query == std::string_view::npos) return out.append(url.substr(from));
  out.append(url.substr(from, query + 1 - from));
  std::size_t end = url.find('#', query);
  if (end == std::string_view::npos) end = url.size();
  for (std::size_t p = query + 1; p <= end;) {
    std::size_t amp = url.find('&', p);
    if (amp == std::string_view::npos || amp > end) amp = end;
    std::string_view param = url.substr(p, amp - p);
    std::size_t eq = param.find('=');
    if (eq != std::string_view::npos) {
      out.append(param.substr(0, eq + 1)).append(kHidden);
    } else if (!param.empty()) {
      out.append(kHidden);
    }
    if (amp < end) out.push_back('&');
    p = amp + 1;
  }
  return out.append(url.substr(end));
}

}  // namespace common
