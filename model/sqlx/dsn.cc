/*
 * Cuts a data source text from the outside in: at the last slash, then at the account's end, then
 * at the protocol and its bracketed address, and last at the database name and parameters.
 * ParseDsn starts from the struct's defaults and overwrites what the text gives; the first failure
 * returns an error, so no half-filled config gets out. Only the database name and the parameter
 * values are percent-decoded. Parameters apply in text order, so a later one overrides an earlier
 * one.
 */
#include "model/sqlx/dsn.h"

#include <fmt/format.h>

#include <cctype>
#include <charconv>

namespace sqlx {

namespace {

common::Error Invalid(std::string_view why) {
  return common::Error::New(fmt::format("invalid DSN: {}", why));
}

// Returns -1 for anything but a hex digit; Unescape relies on that sign to refuse a bad escape.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding; `plus_is_space` for query values.
bool Unescape(std::string_view in, bool plus_is_space, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%') {
      // Both digits must exist: in "a%4" i is 1 and 1 + 2 reaches the size 3, so in[i + 2] is
      // never read past the end.
      if (i + 2 >= in.size()) return false;
      int hi = HexDigit(in[i + 1]), lo = HexDigit(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (plus_is_space && in[i] == '+') {
      out->push_back(' ');
    } else {
      out->push_back(in[i]);
    }
  }
  return true;
}

bool IsIdentifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // The cast matters: isalnum is undefined for a negative char, which a non-ASCII byte can be.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  return true;
}

// A duration such as "5s", "1m30s", "250ms" or "1.5s".
bool ParseDuration(std::string_view s, std::chrono::milliseconds* out) {
  // The only number accepted without a unit; "5" ends with an empty unit below and is refused.
  if (s == "0") {
    *out = std::chrono::milliseconds(0);
    return true;
  }
  double total_ms = 0;
  if (s.empty()) return false;
  // Each round takes one number and its unit: "1m30s" adds 1 * 60000 and 30 * 1000 for 90000 ms.
  while (!s.empty()) {
    size_t n = 0;
    while (n < s.size() && (std::isdigit(static_cast<unsigned char>(s[n])) || s[n] == '.')) ++n;
    if (n == 0) return false;
    double v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + n, v);
    // The whole run must be one number: "1.2.3s" stops converting after "1.2" and is refused.
    if (ec != std::errc() || p != s.data() + n) return false;
    s.remove_prefix(n);
    size_t u = 0;
    while (u < s.size() && std::isalpha(static_cast<unsigned char>(s[u]))) ++u;
    std::string_view unit = s.substr(0, u);
    s.remove_prefix(u);
    double scale;
    if (unit == "ns")
      scale = 1e-6;
    else if (unit == "us" || unit == "µs")
      scale = 1e-3;
    else if (unit == "ms")
      scale = 1;
    else if (unit == "s")
      scale = 1e3;
    else if (unit == "m")
      scale = 60e3;
    else if (unit == "h")
      scale = 3600e3;
    else
      return false;
    // Fractions are kept until the sum is cut to whole milliseconds, so "1.9ms" gives 1.
    total_ms += v * scale;
  }
  *out = std::chrono::milliseconds(static_cast<long long>(total_ms));
  return true;
}

// Charset and collation each reset the other, so their order counts:
// "charset=latin1&collation=utf8mb4_bin" ends with utf8mb4, the reverse order with latin1 and no
// collation. An unknown name falls through to success.
common::Error ApplyParam(std::string_view name, const std::string& value, DsnConfig* cfg) {
  if (name == "charset") {
    std::string first = value.substr(0, value.find(','));
    if (!IsIdentifier(first)) return Invalid(fmt::format("bad charset {}", value));
    cfg->charset = first;
    cfg->collation.clear();
  } else if (name == "collation") {
    if (!IsIdentifier(value)) return Invalid(fmt::format("bad collation {}", value));
    cfg->collation = value;
    // The charset is the collation's prefix: "utf8mb4_bin" gives "utf8mb4", and a name without an
    // underscore is taken whole.
    cfg->charset = value.substr(0, value.find('_'));
  } else if (name == "tls") {
    if (value == "true") {
      cfg->tls = DsnConfig::Tls::kVerify;
    } else if (value == "skip-verify") {
      cfg->tls = DsnConfig::Tls::kSkipVerify;
    } else if (value == "false") {
      cfg->tls = DsnConfig::Tls::kOff;
    } else {
      return Invalid(fmt::format("unsupported tls value {}", value));
    }
  } else if (name == "timeout") {
    if (!ParseDuration(value, &cfg->timeout)) {
      return common::Error::New(fmt::format("time: invalid duration \"{}\"", value));
    }
  }
  return {};
}

}  // namespace

std::string DsnConfig::Host() const {
  if (!addr.empty() && addr.front() == '[') {
    size_t close = addr.find(']');
    // For "[::1]:3306" close is 4, so the three characters "::1" are returned without brackets.
    return addr.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  size_t colon = addr.rfind(':');
  return colon == std::string::npos ? addr : addr.substr(0, colon);
}

unsigned DsnConfig::Port() const {
  size_t colon = addr.rfind(':');
  size_t close = addr.rfind(']');
  // A colon before the closing bracket belongs to an IPv6 address and does not start a port.
  if (colon == std::string::npos || (close != std::string::npos && colon < close)) return 3306;
  unsigned port = 3306;
  // from_chars leaves port untouched when it finds no number, so the default stays.
  std::from_chars(addr.data() + colon + 1, addr.data() + addr.size(), port);
  return port;
}

common::Result<DsnConfig> ParseDsn(std::string_view dsn) {
  DsnConfig cfg;
  if (dsn.empty()) return cfg;
  size_t slash = dsn.rfind('/');
  if (slash == std::string_view::npos) {
    return Invalid("missing the slash separating the database name");
  }
  std::string_view head = dsn.substr(0, slash);
  std::string_view tail = dsn.substr(slash + 1);

  // Searched only left of the slash, so an "@" in the database name cannot end the account.
  size_t at = head.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view account = head.substr(0, at);
    size_t colon = account.find(':');
    cfg.user = std::string(account.substr(0, colon));
    if (colon != std::string_view::npos) cfg.password = std::string(account.substr(colon + 1));
    head = head.substr(at + 1);
  }
  std::string addr;
  size_t open = head.find('(');
  if (open != std::string_view::npos) {
    if (head.back() != ')') {
      return Invalid("network address not terminated (missing closing brace)");
    }
    cfg.net = std::string(head.substr(0, open));
    // For "tcp(h:1)" open is 3 and the size 8, so 8 - 3 - 2 = 3 characters remain: "h:1".
    addr = std::string(head.substr(open + 1, head.size() - open - 2));
  } else if (!head.empty()) {
    cfg.net = std::string(head);
  }
  if (cfg.net == "tcp") {
    if (addr.empty()) addr = "127.0.0.1:3306";
    bool has_port = addr.front() == '[' ? addr.find("]:") != std::string::npos
                                        : addr.find(':') != std::string::npos;
    if (!has_port) addr += ":3306";
  } else if (cfg.net == "unix") {
    if (addr.empty()) addr = "/tmp/mysql.sock";
  } else {
    return common::Error::New(fmt::format("unknown network {}", cfg.net));
  }
  cfg.addr = std::move(addr);

  // Split before decoding, so an escaped "%3F" stays part of the database name.
  size_t q = tail.find('?');
  if (!Unescape(tail.substr(0, q), false, &cfg.db)) {
    return Invalid("bad escape in the database name");
  }
  if (q != std::string_view::npos) {
    std::string_view params = tail.substr(q + 1);
    while (!params.empty()) {
      size_t amp = params.find('&');
      std::string_view pair = params.substr(0, amp);
      params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
      if (pair.empty()) continue;
      size_t eq = pair.find('=');
      std::string value;
      // A pair without "=" is refused even when its name would otherwise be ignored.
      if (eq == std::string_view::npos || !Unescape(pair.substr(eq + 1), true, &value)) {
        return Invalid(fmt::format("invalid parameter {}", pair.substr(0, eq)));
      }
      if (auto err = ApplyParam(pair.substr(0, eq), value, &cfg)) return err;
    }
  }
  return cfg;
}

std::string DsnWithoutAccount(std::string_view dsn) {
  // Searches the whole text, so an "@" in a parameter only shortens what is shown.
  size_t at = dsn.rfind('@');
  return std::string(at == std::string_view::npos ? dsn : dsn.substr(at + 1));
}

}  // namespace sqlx
