// Process-wide shutdown hooks: two lists of actions that the SIGTERM sequence
// runs, the wrap-up hooks at once and the shutdown hooks one second later.
// Each action of a list runs on its own thread; an action that throws is
// logged and does not stop the others. A list is emptied when it runs, so
// each action runs at most once; an action added after its list has run
// (SIGTERM during start-up) starts at once. All functions are thread-safe.
#pragma once

#include <functional>

namespace lifecycle {

void AddWrapUpHook(std::function<void()> action);
void AddShutdownHook(std::function<void()> action);

// Start every action of the list, each on its own thread, and return at once.
void RunWrapUpHooks();
void RunShutdownHooks();

// Blocks until every wrap-up action started so far has finished (at once when
// none was started).
void WaitForWrapUpHooks();

}  // namespace lifecycle
