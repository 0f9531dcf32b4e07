/*
 * Converts between header text and the trace identifiers, trace state and baggage of a call.
 * ExtractParent and ExtractBaggage look the headers up in the metadata and pass them to the
 * parsers; InjectParent and InjectBaggage write the formatted values back. The parsers work on
 * views of the header and copy only what they keep. Trace state is accepted or refused as a whole,
 * whereas baggage is judged member by member.
 */
#include "service/observability/tracing/propagation.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>

namespace tracing {

namespace {

// The value of each lower-case hex digit, -1 for any other byte (upper case
// is not allowed). A table: every call's traceparent goes through here.
constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    t[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
           : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                  : int8_t{-1};
  }
  return t;
}();

// The cast keeps bytes above 0x7f from becoming a negative index where char is signed.
int HexValue(char c) { return kHexValues[static_cast<uint8_t>(c)]; }

// Wants exactly two digits per byte and refuses an all-zero value, which is no valid identifier.
// On failure *out may be partly written.
template <size_t N>
bool ParseHex(std::string_view s, std::array<uint8_t, N>* out) {
  if (s.size() != 2 * N) return false;
  bool nonzero = false;
  for (size_t i = 0; i < N; ++i) {
    int hi = HexValue(s[2 * i]), lo = HexValue(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
    nonzero |= (*out)[i] != 0;
  }
  return nonzero;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Calls f(member) for each comma-separated member.
template <typename F>
void ForEachMember(std::string_view header, F f) {
  // Empty members are passed on too: "a,,b" gives "a", "" and "b", and an empty header gives one
  // call with "".
  while (true) {
    size_t comma = header.find(',');
    f(Trim(header.substr(0, comma)));
    if (comma == std::string_view::npos) return;
    header.remove_prefix(comma + 1);
  }
}

bool TracestateKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '*' ||
         c == '/' || c == '@';
}

bool ValidTracestateMember(std::string_view m) {
  // Splits at the first "="; a second one falls into the value and is refused there. The key is
  // limited to 256 characters by the position of the "=".
  size_t eq = m.find('=');
  if (eq == 0 || eq == std::string_view::npos || eq > 256) return false;
  std::string_view key = m.substr(0, eq), value = m.substr(eq + 1);
  if (!((key[0] >= 'a' && key[0] <= 'z') || (key[0] >= '0' && key[0] <= '9'))) return false;
  if (std::count(key.begin(), key.end(), '@') > 1) return false;
  for (char c : key) {
    if (!TracestateKeyChar(c)) return false;
  }
  if (value.empty() || value.size() > 256 || value.back() == ' ') return false;
  for (char c : value) {
    if (c < 0x20 || c > 0x7e || c == ',' || c == '=') return false;
  }
  return true;
}

// RFC 7230 token characters: the keys of baggage members.
bool TokenChar(char c) {
  // The cast is needed because isalnum is undefined for negative values other than EOF.
  if (std::isalnum(static_cast<unsigned char>(c))) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Never fails: a "%" without two hex digits after it stays as it is, so "50%" is unchanged while
// "a%2Cb" becomes "a,b". Upper-case digits are accepted here, unlike in HexValue.
std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the string: in "%2C" i is 0 and the size 3, so 2 < 3 holds.
    if (s[i] == '%' && i + 2 < s.size()) {
      auto hex = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      int hi = hex(s[i + 1]), lo = hex(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi << 4 | lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string PercentEncode(std::string_view s) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // The comma and semicolon must be escaped because ParseBaggage splits on them before it
    // decodes, and "%" so that decoding gives back the same text. A space becomes "%20"; bytes
    // from 0x7f up are escaped one by one.
    if (c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\' && c != '%') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    }
  }
  return out;
}

const std::string* First(const common::Metadata& md, const std::string& key) {
  auto it = md.find(key);
  return it == md.end() ? nullptr : &it->second;
}

}  // namespace

bool ParseTraceparent(std::string_view h, common::TraceIds* out) {
  // 55 is 2 + 32 + 16 + 2 digits and three dashes, which puts the dashes at 2, 35 and 52. The
  // length is tested first, so the indexing stays in range.
  h = Trim(h);
  // version "-" trace-id "-" parent-id "-" flags
  if (h.size() < 55 || h[2] != '-' || h[35] != '-' || h[52] != '-') return false;
  int v_hi = HexValue(h[0]), v_lo = HexValue(h[1]);
  if (v_hi < 0 || v_lo < 0) return false;
  int version = v_hi << 4 | v_lo;
  // Version ff is invalid in the standard. Version 00 must be exactly 55 long; a later one may be
  // longer if a dash follows the flags.
  if (version == 0xff) return false;
  if (version == 0 && h.size() != 55) return false;
  if (h.size() > 55 && h[55] != '-') return false;
  // Filled locally, so a header that fails halfway leaves *out untouched; ExtractParent counts on
  // this to return a parent that is not valid.
  common::TraceIds ids;
  if (!ParseHex(h.substr(3, 32), &ids.trace_id)) return false;
  if (!ParseHex(h.substr(36, 16), &ids.span_id)) return false;
  int f_hi = HexValue(h[53]), f_lo = HexValue(h[54]);
  if (f_hi < 0 || f_lo < 0) return false;
  // Only the lowest flag bit counts: 01 and 03 mean sampled, 02 does not.
  ids.sampled = (f_lo & 1) != 0;
  *out = ids;
  return true;
}

std::string FormatTraceparent(const common::TraceIds& ids) {
  return "00-" + ids.TraceHex() + "-" + ids.SpanHex() + (ids.sampled ? "-01" : "-00");
}

std::string ValidTracestate(std::string_view header) {
  int members = 0;
  bool ok = true;
  ForEachMember(header, [&](std::string_view m) {
    if (m.empty()) return;  // empty members are allowed and ignored
    ++members;
    // One malformed member discards the whole header, as does a 33rd non-empty member.
    ok = ok && ValidTracestateMember(m);
  });
  if (!ok || members > 32) return "";
  return std::string(Trim(header));
}

Baggage ParseBaggage(std::string_view header) {
  Baggage out;
  ForEachMember(header, [&](std::string_view m) {
    // Without a ";" find gives npos and the whole member is kept.
    m = m.substr(0, m.find(';'));  // properties are not kept
    size_t eq = m.find('=');
    if (eq == std::string_view::npos) return;
    std::string_view key = Trim(m.substr(0, eq)), value = Trim(m.substr(eq + 1));
    if (key.empty()) return;
    for (char c : key) {
      if (!TokenChar(c)) return;
    }
    // Decoded only after the splitting, so an escaped comma or "=" stays part of the value.
    // Repeated keys are all kept, in order.
    out.emplace_back(std::string(key), PercentDecode(value));
  });
  return out;
}

std::string FormatBaggage(const Baggage& baggage) {
  std::string out;
  for (const auto& [k, v] : baggage) {
    if (!out.empty()) out += ',';
    // Keys are written unescaped, so they must consist of token characters for ParseBaggage to
    // accept them.
    out += k;
    out += '=';
    out += PercentEncode(v);
  }
  return out;
}

RemoteParent ExtractParent(const common::Metadata& md) {
  RemoteParent p;
  static const std::string kParent = "traceparent", kState = "tracestate";
  const std::string* tp = First(md, kParent);
  // Without a usable traceparent the tracestate is not read at all.
  if (tp == nullptr || !ParseTraceparent(*tp, &p.ids)) return p;
  if (const std::string* ts = First(md, kState)) p.tracestate = ValidTracestate(*ts);
  return p;
}

Baggage ExtractBaggage(const common::Metadata& md) {
  Baggage out;
  auto [lo, hi] = md.equal_range("baggage");
  for (auto it = lo; it != hi; ++it) {
    Baggage part = ParseBaggage(it->second);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

void InjectParent(const common::TraceIds& ids, std::string_view tracestate, common::Metadata* md) {
  if (!ids.valid()) return;
  md->emplace("traceparent", FormatTraceparent(ids));
  if (!tracestate.empty()) md->emplace("tracestate", std::string(tracestate));
}

void InjectBaggage(const Baggage& baggage, common::Metadata* md) {
  if (!baggage.empty()) md->emplace("baggage", FormatBaggage(baggage));
}

}  // namespace tracing
