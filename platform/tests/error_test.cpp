#include "platform/error.hpp"

#include <gtest/gtest.h>

TEST(OsErrorText, MessageAndCode) {
  EXPECT_EQ(platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(platform::os_error_text(EACCES), "Permission denied (os error 13)");
}

TEST(ResultCodeText, HexFormOfErrno) {
  EXPECT_EQ(platform::result_code_text(ENOENT), "No such file or directory (0x80070002)");
  EXPECT_EQ(platform::result_code_text(ENOSPC), "No space left on device (0x8007001C)");
  // A failure reported with no error at all keeps its code of zero.
  EXPECT_EQ(platform::result_code_text(0), "Success (0x00000000)");
}
