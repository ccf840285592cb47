// Shared pieces of the operating-system benchmarks.
#pragma once

#include <functional>

namespace benchos {

// Boots the host kernel, the module heap and the operating-system layer once.
void boot();
// Starts a firmware task that runs fn.
int spawn(const char* name, int priority, std::function<void()> fn);

}  // namespace benchos
