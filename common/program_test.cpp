/*
 * Pins the exact text of the stop message and what each way of ending a run leaves behind. The
 * end-sequence tests run against an in-memory platform, where leaving the process arrives as a
 * thrown ProcessExit, so one test can end several runs and then inspect output, files and break
 * state.
 */
#include "common/program.h"

#include <gtest/gtest.h>

#include <string>

#include "common/line_file.h"
#include "testing/memory_platform_test.h"

namespace core {
namespace {

std::string stop_message(unsigned number, Location where) {
  char out[64];
  // The length must come from the return value, since format_stop_message writes no terminating
  // zero.
  return std::string(out, static_cast<std::size_t>(format_stop_message(number, where, out)));
}

TEST(StopMessage, Form) {
  EXPECT_EQ(stop_message(2, {0, 0x0101}), "Runtime error 002 at 0000:0101.\r\n");
  EXPECT_EQ(stop_message(105, {0x1A2B, 0xC3D4}), "Runtime error 105 at 1A2B:C3D4.\r\n");
  EXPECT_EQ(stop_message(0, {0, 0}), "Runtime error 000 at 0000:0000.\r\n");
  // Three digits are a minimum, not a limit: 1224 keeps all four, while the offset 0xF is padded
  // to 000F.
  EXPECT_EQ(stop_message(1224, {0xFFFF, 0xF}), "Runtime error 1224 at FFFF:000F.\r\n");
}

class EndSequence : public MemoryPlatformTest {
 protected:
  // Gives the code carried by ProcessExit; a body that returns normally records a failure and
  // gives -1, which no uint8_t exit code can equal.
  template <typename Body>
  int exit_code_of(Body body) {
    try {
      body();
    } catch (const ProcessExit& exit) {
      return exit.code;
    }
    ADD_FAILURE() << "the run did not end";
    return -1;
  }
};

TEST_F(EndSequence, IoCheckDoesNothingWithoutAnError) {
  io_check({0, 1});
  EXPECT_EQ(memory.standard_output_bytes, "");
}

// The exit code is the error number's low 8 bits; the message shows it whole.
TEST_F(EndSequence, IoStopWritesTheMessageAndExitsWithTheNumber) {
  struct Case {
    ErrorNumber number;
    // 300 is 0x12C, so the process exits with 0x2C, which is 44.
    int exit_code;
    const char* message;
  } cases[] = {
      {2, 2, "Runtime error 002 at 0000:0102.\r\n"},
      {105, 105, "Runtime error 105 at 0000:0102.\r\n"},
      {300, 300 & 0xFF, "Runtime error 300 at 0000:0102.\r\n"},
  };
  for (const Case& c : cases) {
    memory.standard_output_bytes.clear();
    io_error = c.number;
    EXPECT_EQ(exit_code_of([] { io_check({0, 0x0102}); }), c.exit_code) << c.number;
    EXPECT_EQ(memory.standard_output_bytes, c.message);
  }
}

TEST_F(EndSequence, NormalEndIsSilent) {
  EXPECT_EQ(exit_code_of([] { end_program(0); }), 0);
  EXPECT_EQ(memory.standard_output_bytes, "");
  EXPECT_FALSE(memory.break_mark_shown);
}

// A run that stops while it holds the list file's lock file leaves it not
// behind: the other runs would wait for it.
TEST_F(EndSequence, EveryEndRemovesAHeldLockFile) {
  memory.files["list"].bytes = "a\r\n";
  memory.fail(Call::lock, 1, 37);
  LineFile list;
  list.set_name("list");
  list.open_shared_append();
  ASSERT_EQ(io_status(), 0);
  // Shows that the lock file exists beforehand, so its absence below is the end sequence's work.
  ASSERT_EQ(memory.files.count("list.lock"), 1u);
  io_error = error_medium_full;
  EXPECT_EQ(exit_code_of([] { io_check({0, 0x0203}); }), error_medium_full);
  EXPECT_EQ(memory.files.count("list.lock"), 0u);
  EXPECT_FALSE(memory.breaks_held);
}

TEST_F(EndSequence, ANotedBreakTurnsEveryEndInto255WithoutMessage) {
  memory.break_pressed = true;
  EXPECT_EQ(exit_code_of([] { end_program(0); }), 255);
  EXPECT_TRUE(memory.break_mark_shown);
  // Noted afresh, so the second end does not depend on what the first left of the flag.
  memory.break_pressed = true;
  io_error = 5;
  EXPECT_EQ(exit_code_of([] { io_check({0, 1}); }), 255);
  EXPECT_EQ(memory.standard_output_bytes, "");
}

}  // namespace
}  // namespace core
