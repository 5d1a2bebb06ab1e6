// gatewayctl's outcome and its texts: which of two exit codes a script
// sees, a status in JSON, what is escaped in names, and a lost output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include "gatewayctl/exit_codes.h"
#include "gatewayctl/json.h"
#include "gatewayctl/output.h"
#include "support/fixtures.h"

namespace vader::testing {
namespace {

using namespace gatewayctl;

TEST(WorseExit, StopsThenUsageThenFailuresThenLostOutputThenPartial) {
  struct Case {
    int a;
    int b;
    int worse;
  };
  const Case cases[] = {
      // A lost output takes the place of 0 or 3 only.
      {kExitDone, kExitOutput, kExitOutput},
      {kExitPartial, kExitOutput, kExitOutput},
      {kExitFailed, kExitOutput, kExitFailed},
      {kExitUsage, kExitOutput, kExitUsage},
      {130, kExitOutput, 130},
      // A stop is 128 + the signal whatever the command made of it.
      {kExitDone, 129, 129},
      {kExitFailed, 130, 130},
      {kExitUsage, 143, 143},
      {kExitPartial, 130, 130},
      {kExitOutput, 143, 143},
      // Of two stops, the first.
      {130, 143, 130},
      {143, 130, 143},
      {kExitDone, kExitPartial, kExitPartial},
      {kExitPartial, kExitFailed, kExitFailed},
      {kExitFailed, kExitUsage, kExitUsage},
      {kExitDone, kExitDone, kExitDone},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(worse_exit(c.a, c.b), c.worse) << c.a << " and " << c.b;
  }
}

// The text of a status says what it means: the host's wording, the
// system's text of an error number, nothing for an unknown status; never
// the number again.
TEST(StatusJson, TextIsTheMeaningWithoutTheNumber) {
  struct Case {
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {0, "success"},
      {2060013, "no more entries"},
      {2060001, "one or more invalid arguments"},
      {ENOENT, std::strerror(ENOENT)},
      {2060999, ""},
  };
  for (const Case& c : cases) {
    const Json j = status_json(c.code);
    EXPECT_EQ(j["code"], c.code);
    EXPECT_EQ(j["text"], c.text) << c.code;
  }
}

TEST(Shown, OverlongAndOtherFormsThatAreNoUtf8AreEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"\xC0\xAF", "\\xC0\\xAF"},  // "/" in two bytes
      {"\xC1\xBF", "\\xC1\\xBF"},
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},           // "/" in three bytes
      {"\xE0\x9F\xBF", "\\xE0\\x9F\\xBF"},           // U+07FF in three bytes
      {"\xF0\x80\x80\xAF", "\\xF0\\x80\\x80\\xAF"},  // "/" in four bytes
      {"\xF0\x8F\xBF\xBF", "\\xF0\\x8F\\xBF\\xBF"},  // U+FFFF in four bytes
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
      // The shortest forms stay as they are.
      {"\xC2\x80", "\xC2\x80"},
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(c.text), c.shown) << c.shown;
}

// The first write that fails is the one kept: later output is dropped, and
// a later write that would succeed does not hide the loss.
TEST(StdoutBuffer, TheFirstFailedWriteIsKept) {
  ScratchDir dir;
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    StdoutBuffer buffer(fd);
    std::ostream out(&buffer);
    out << "lost\n";  // written at its line feed, not at a flush
    EXPECT_EQ(buffer.error(), ENOSPC);
    // The descriptor now leads to a file that takes every write.
    const int good = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(good, 0);
    ASSERT_EQ(dup2(good, fd), fd);
    close(good);
    out << "dropped\n"
        << "and this" << std::flush;
    EXPECT_EQ(buffer.error(), ENOSPC);
  }
  close(fd);
  EXPECT_EQ(dir.read("out"), "");
}

}  // namespace
}  // namespace vader::testing
