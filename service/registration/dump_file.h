// Diagnostic output files (stack dump, profiles) in TMPDIR, or /tmp when it is
// unset or empty. Their names are predictable in a shared directory, so they
// are created exclusively and never through a symbolic link.
#pragma once

#include <string>

#include "common/err/error.h"

namespace lifecycle {

// "<dir>/<program base name>-<pid>-<kind>-<MMDDhhmmss><ext>", local time.
std::string DumpPath(const std::string& program, const std::string& kind, const std::string& ext);

// Creates `path` with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600; the descriptor or
// the reason it could not be created.
common::Result<int> CreateExclusive(const std::string& path);

}  // namespace lifecycle
