// Whether the plain encoding colours level names: on unless NO_COLOR is set
// and not empty, TERM is "dumb" or standard output is not a terminal. Decided
// once, at the first call (set-up makes that call at start), unless the
// environment (environment.h) says. Thread-safe.
#pragma once

namespace logging {

bool ColorOn();

}  // namespace logging
