// Runs work on a thread with a stack of a given size, to show that deep input is refused or
// handled within the stack a host thread may have, instead of crashing the host.
#pragma once

#include <cstddef>
#include <functional>

namespace testsupport {

// One mebibyte, the stack of many host threads (and `ulimit -s 1024`).
inline constexpr std::size_t kSmallStackBytes = 1024 * 1024;

// Runs `work` on a new thread with a stack of `bytes` and waits for it. An exception that `work`
// throws is thrown again here. A stack overflow crashes the test program, as it would a host.
void runWithStack(std::size_t bytes, const std::function<void()>& work);

} // namespace testsupport
