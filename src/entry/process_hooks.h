// What the library must know about the process it is loaded into.
#ifndef LUMBYTE_SRC_ENTRY_PROCESS_HOOKS_H_
#define LUMBYTE_SRC_ENTRY_PROCESS_HOOKS_H_

#include <atomic>

namespace lumbyte {

// Set, in the child only, by a fork that happens while this library is
// loaded. TBB's workers do not survive a fork and its state may have been
// copied mid-change, so a child must never enter TBB.
extern std::atomic<bool> g_in_forked_child;

inline bool InForkedChild() {
  return g_in_forked_child.load(std::memory_order_relaxed);
}

}  // namespace lumbyte

#endif  // LUMBYTE_SRC_ENTRY_PROCESS_HOOKS_H_
