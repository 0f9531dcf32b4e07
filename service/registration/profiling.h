// The profiling toggle of SIGUSR2: the first call starts six profiles (cpu,
// mem, mutex, block, trace, threadcreate), each in its own file created
// exclusively in TMPDIR, the next call stops them and finishes the files, and
// so on. From the first start on, SIGINT is caught: the open profiles are
// closed and SIGINT is raised again with its default action. Called from the
// signal watcher only.
#pragma once

#include <string>

namespace lifecycle {

void ToggleProfiling(const std::string& program);

}  // namespace lifecycle
