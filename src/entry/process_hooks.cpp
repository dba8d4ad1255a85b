// SPDX-License-Identifier: Apache-2.0
// The library stays loaded once loaded, and knows when TBB is no longer
// there for it. All three guard hosts against TBB: its worker threads
// outlive a call and run code of TBB's run-time library, which our library
// keeps loaded.
//
// - Unload: a host that unloads us (dlclose, FreeLibrary) would drop the last
//   reference to TBB while its workers still run in it. On ELF the library is
//   linked with -z nodelete; on Windows it pins itself here when loaded.
// - Fork: the child of a process whose TBB workers were active can deadlock
//   in TBB. A child handler, registered when we are loaded, marks the child
//   so that its conversions run on the calling thread. The handler's code is
//   never unmapped, since the library is never unloaded.
// - Exit: TBB tears itself down from an exit handler of its own, the
//   destructor of a static object that it constructs when it is loaded: the
//   main thread's scheduler data, the thread pool's server, the key of its
//   thread-local data. A host exit handler registered before TBB was loaded
//   runs after that, and a parallel loop there aborts the process ("pure
//   virtual method called"). TBB is loaded before us (it is our dependency,
//   or the host's), so our own static object below is destroyed just before
//   TBB's teardown: from then on, calls convert on the calling thread.
//   Handlers registered after we were loaded run before it and stay parallel.
#include "process_hooks.h"

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <pthread.h>
#endif

namespace lumbyte {

std::atomic<bool> g_tbb_unusable{false};

}  // namespace lumbyte

namespace {

void MarkTbbUnusable() {
  lumbyte::g_tbb_unusable.store(true, std::memory_order_relaxed);
}

struct ExitMarker {
  ~ExitMarker() { MarkTbbUnusable(); }
};
const ExitMarker kExitMarker;

}  // namespace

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

// If registration fails (out of memory), a child converts as its parent does.
[[maybe_unused]] const int kForkHandler =
    pthread_atfork(nullptr, nullptr, &MarkTbbUnusable);

}  // namespace

#endif
