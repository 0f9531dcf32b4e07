// The "caller" field: the last directory and the file name of a source
// location, ":" and its line ("logic/addactionloglogic.cc:42"). Each thread
// keeps the texts of its recent locations, since a statement writes many
// records. Thread-safe.
#pragma once

#include <source_location>
#include <string_view>

namespace logging {

// The text stays valid until the calling thread's next call. `*verbatim`
// tells whether it goes into a JSON string as it stands.
std::string_view CallerText(const std::source_location& loc, bool* verbatim);

}  // namespace logging
