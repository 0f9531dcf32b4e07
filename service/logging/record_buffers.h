// Buffers that records are formatted, encoded or queued in are kept for the
// next record, so that steady writing allocates nothing; one grown past this
// size (by an unusually long record) is let go instead.
#pragma once

#include <cstddef>

namespace logging {

constexpr size_t kKeepBytes = 16 * 1024;

}  // namespace logging
