/*
 * Formats a source location on first use and then serves it from a small per-thread table, unless
 * the environment fixes the text.
 */
#include "service/logging/caller.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "service/logging/json_text.h"
#include "service/logging/settings.h"

namespace logging {

std::string_view CallerText(const std::source_location& loc, bool* verbatim) {
  // Settings are never freed: the fixed text outlives the record.
  const std::string& fixed = CurrentSettings().env.caller;
  if (!fixed.empty()) {
    *verbatim = false;
    return fixed;
  }
  // A location's file name is a literal: its address identifies it.
  struct Entry {
    const char* file = nullptr;
    uint_least32_t line = 0;
    uint8_t len = 0;
    bool verbatim = false;
    char text[246];
  };
  thread_local Entry recent[32];
  const char* name = loc.file_name();
  // Locations that share a slot replace each other, which costs only reformatting, as file and
  // line are both compared before reuse.
  size_t slot = (reinterpret_cast<uintptr_t>(name) / 8 + loc.line()) % 32;
  Entry& e = recent[slot];
  if (e.file != name || e.line != loc.line()) {
    std::string_view file = name;
    size_t last = file.rfind('/');
    // For /src/logic/x.cc this leaves logic/x.cc; a name with a single slash stays whole. Checking
    // last > 0 keeps last - 1 from wrapping.
    if (last != std::string_view::npos && last > 0) {
      size_t before = file.rfind('/', last - 1);
      if (before != std::string_view::npos) file.remove_prefix(before + 1);
    }
    auto res = fmt::format_to_n(e.text, sizeof e.text, "{}:{}", file, loc.line());
    // res.size is the untruncated length, so it is capped at the 246 bytes of text, which a
    // uint8_t can hold.
    e.len = static_cast<uint8_t>(std::min(res.size, sizeof e.text));
    e.verbatim = JsonPlain(std::string_view(e.text, e.len));
    e.file = name;
    e.line = loc.line();
  }
  *verbatim = e.verbatim;
  return std::string_view(e.text, e.len);
}

}  // namespace logging
