// The library stays loaded once loaded, and knows when it is in a forked
// child. Both guard hosts against TBB: its worker threads outlive a call and
// run code of TBB's run-time library, which our library keeps loaded.
//
// - Unload: a host that unloads us (dlclose, FreeLibrary) would drop the last
//   reference to TBB while its workers still run in it. On ELF the library is
//   linked with -z nodelete; on Windows it pins itself here when loaded.
// - Fork: the child of a process whose TBB workers were active can deadlock
//   in TBB. A child handler, registered when we are loaded, marks the child
//   so that its conversions run on the calling thread. The handler's code is
//   never unmapped, since the library is never unloaded.
#include "process_hooks.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#endif

namespace lumbyte {

std::atomic<bool> g_in_forked_child{false};

}  // namespace lumbyte

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    HMODULE self;
    // Takes a reference that FreeLibrary can never drop.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                           GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&DllMain), &self);
  }
  return TRUE;
}

#else

namespace {

void MarkForkedChild() {
  lumbyte::g_in_forked_child.store(true, std::memory_order_relaxed);
}

// If registration fails (out of memory), a child converts as its parent does.
[[maybe_unused]] const int kForkHandler =
    pthread_atfork(nullptr, nullptr, &MarkForkedChild);

}  // namespace

#endif
