// SPDX-License-Identifier: Apache-2.0
// What the library must know about the process it is loaded into.
#ifndef LUMBYTE_SRC_ENTRY_PROCESS_HOOKS_H_
#define LUMBYTE_SRC_ENTRY_PROCESS_HOOKS_H_

#include <atomic>

namespace lumbyte {

// Set once TBB can no longer be entered, after which every call converts on
// the calling thread:
// - in a child forked while this library is loaded: TBB's workers do not
//   survive a fork, and its state may have been copied mid-change;
// - at exit, once TBB's own teardown is the next exit handler to run (see
//   process_hooks.cpp): exit handlers that run after it would call into a
//   thread pool that is gone.
extern std::atomic<bool> g_tbb_unusable;

inline bool TbbUnusable() {
  return g_tbb_unusable.load(std::memory_order_relaxed);
}

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_ENTRY_PROCESS_HOOKS_H_
