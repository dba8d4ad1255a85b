// SPDX-License-Identifier: Apache-2.0
// The tests' main: under qemu (LUMBYTE_TEST_UNDER_QEMU=1) every test
// runs inside a one-thread arena, so that TBB starts no worker thread.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include "cases.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!lumbyte_test::UnderQemu()) return RUN_ALL_TESTS();
  int result = 1;
  tbb::task_arena one_thread(1);
  one_thread.execute([&] { result = RUN_ALL_TESTS(); });
  return result;
}
