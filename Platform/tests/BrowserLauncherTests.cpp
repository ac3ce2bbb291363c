#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Platform/Browser/BrowserLauncher.h"
#include "Platform/tests/PlatformTestSupport.h"

namespace ob::platform {
namespace {

// The real xdg-open hands the URL to $BROWSER; a recorder script writes what arrived. Shell
// characters in the URL must arrive as one unchanged argument and run nothing.
TEST(BrowserLauncherTest, XdgOpenPassesTheURLAsOneUnchangedArgument) {
  TempFolder folder;
  const auto recorder = folder.path() / "record.sh";
  const auto record = folder.path() / "record.txt";
  const auto marker = folder.path() / "pwned";
  {
    std::ofstream out(recorder);
    out << "#!/bin/sh\nprintf '%s\\n' \"$#\" > \"$OB_RECORD\"\nprintf '%s' \"$1\" >> \"$OB_RECORD\"\n";
  }
  std::filesystem::permissions(recorder, std::filesystem::perms::owner_all);
  ::setenv("BROWSER", recorder.c_str(), 1);
  ::setenv("OB_RECORD", record.c_str(), 1);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  const std::string url = "https://id.test/authorize?a=1&b=2;c=$(touch " + marker.string() +
                          ")&d=\"q\"&e='s'&f=`id`";
  XdgBrowserLauncher launcher;
  ASSERT_EQ(launcher.openAndWait(url), 0);
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  EXPECT_EQ(got.str(), "1\n" + url);
  EXPECT_FALSE(std::filesystem::exists(marker));
  ::unsetenv("BROWSER");
  ::unsetenv("OB_RECORD");
}

TEST(BrowserLauncherTest, MissingOpenerFailsTheStart) {
  XdgBrowserLauncher launcher("ombrix-no-such-opener");
  EXPECT_FALSE(launcher.open("https://id.test/"));
  EXPECT_EQ(launcher.openAndWait("https://id.test/"), -1);
}

}  // namespace
}  // namespace ob::platform
