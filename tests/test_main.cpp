// SPDX-License-Identifier: Apache-2.0
// The tests' main: under an emulator (LUMBYTE_TEST_EMULATOR=1) every test
// runs inside a one-thread arena, so that TBB starts no worker thread.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "cases.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!lumbyte_test::UnderEmulator()) return RUN_ALL_TESTS();
  int result = 1;
  tbb::task_arena one_thread(1);
  one_thread.execute([&] { result = RUN_ALL_TESTS(); });
  return result;
}
