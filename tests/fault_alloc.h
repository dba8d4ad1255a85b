// SPDX-License-Identifier: Apache-2.0
// Control of the fault-injecting TBB task allocator (fault_alloc.cpp).
#ifndef LUMBYTE_TESTS_FAULT_ALLOC_H_
#define LUMBYTE_TESTS_FAULT_ALLOC_H_

#if defined(_WIN32)
#  define FAULT_ALLOC_API
#else
#  define FAULT_ALLOC_API __attribute__((visibility("default")))
#endif

// Routes the loaded library's calls to TBB's allocator through the fault
// injector. On ELF systems the injector is linked ahead of TBB and the
// dynamic linker binds to it by itself, so this only checks that it did; on
// Windows it rewrites the library's import table. False if that failed.
FAULT_ALLOC_API bool fault_alloc_install(void* library_handle);
// Let `allocations_before_failure` task allocations through, then throw
// std::bad_alloc from every one after; -1 turns failing off.
FAULT_ALLOC_API void fault_alloc_arm(long allocations_before_failure);
// How many allocations have thrown since the last fault_alloc_arm.
FAULT_ALLOC_API long fault_alloc_thrown();

#endif  // LUMBYTE_TESTS_FAULT_ALLOC_H_
