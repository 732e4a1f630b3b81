// The GoogleTest fixture for tests over the in-memory platform.
#pragma once

#include <gtest/gtest.h>

#include "common/line_file.h"
#include "testing/memory_platform.h"

namespace core {

// Puts a fresh MemoryPlatform in place for one test, with io_error clear.
class MemoryPlatformTest : public ::testing::Test {
 protected:
  MemoryPlatformTest() {
    use_platform(&memory);
    io_error = 0;
  }
  ~MemoryPlatformTest() override {
    use_platform(nullptr);
    io_error = 0;
  }
  MemoryPlatform memory;
};

}  // namespace core
