// `ombrix open-url` as the browser starts it: the program, its desktop entry and the
// registration script, against a listener in this process.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Instance/InstanceChannel.h"
#include "tests/support/ChildProcess.h"

namespace fs = std::filesystem;
using ob::platform::InstanceChannel;
using ob::test::runProgram;

namespace {

const std::string kIdentifier = "com.ombrix.handover-test";

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private runtime folder (and XDG homes for the registration) under /tmp, removed afterwards.
struct Sandbox {
  fs::path root;
  std::map<std::string, std::optional<std::string>> env;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> urls;

  Sandbox() {
    char pattern[] = "/tmp/ob-open-url-XXXXXX";
    root = ::mkdtemp(pattern);
    env = {{"XDG_RUNTIME_DIR", (root / "run").string()}, {"CFBundleIdentifier", kIdentifier}, {"URL_SCHEME", "ombrix"}};
    fs::create_directories(root / "run");
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  std::unique_ptr<InstanceChannel> listen() {
    return std::make_unique<InstanceChannel>((root / "run" / kIdentifier).string(), "ombrix",
                                             std::vector<std::string>{"auth", "step-up"}, [this](const std::string& url) {
                                               std::lock_guard g(lock);
                                               urls.push_back(url);
                                               changed.notify_all();
                                             });
  }
};

TEST(DesktopEntry, ValidatesAndHandsTheSchemeToOpenURL) {
  const fs::path entry = fs::path(OB_SOURCE_DIR) / "Ombrix/Resources/ombrix-url-handler.desktop";
  const auto r = runProgram("desktop-file-validate", {entry.string()});
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  EXPECT_EQ(r.out + r.err, "");
  // The entry's scheme is the bundle's "URL_SCHEME".
  const std::string bundle = readFile(fs::path(OB_SOURCE_DIR) / "Ombrix/Resources/ombrix.bundle.json.in");
  const std::string key = "\"URL_SCHEME\": \"";
  const auto at = bundle.find(key);
  ASSERT_NE(at, std::string::npos);
  const std::string scheme = bundle.substr(at + key.size(), bundle.find('"', at + key.size()) - at - key.size());
  ASSERT_FALSE(scheme.empty());
  const std::string text = readFile(entry);
  for (const std::string& line : {std::string("Exec=ombrix open-url %u"), std::string("NoDisplay=true"),
                                  "MimeType=x-scheme-handler/" + scheme + ";"}) {
    EXPECT_NE(text.find(std::string("\n") + line + "\n"), std::string::npos) << line;
  }
}

TEST(OpenURL, SaysSoAndFailsWhenNoInstanceListens) {
  Sandbox s;
  auto r = runProgram(OB_OMBRIX_PROGRAM, {"open-url", "ombrix://auth?code=secret-code&state=s"}, s.env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ombrix: Ombrix is not running; start it, then open the link again\n");
  EXPECT_EQ(r.out, "");

  auto env = s.env;
  env["XDG_RUNTIME_DIR"] = std::nullopt;
  r = runProgram(OB_OMBRIX_PROGRAM, {"open-url", "ombrix://auth?code=secret-code"}, env);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("XDG_RUNTIME_DIR"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("secret-code"), std::string::npos);
}

TEST(OpenURL, HandsTheURLToTheListenerOrRefusesItLocally) {
  Sandbox s;
  auto channel = s.listen();
  const std::string url = "ombrix://auth?code=a'b\"c&state=$(touch%20x);`id`";
  auto r = runProgram(OB_OMBRIX_PROGRAM, {"open-url", url}, s.env);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");

  struct Row {
    std::vector<std::string> args;
    int exitCode;
  };
  const std::vector<Row> rows{
      {{"open-url", "https://auth?code=1"}, 2},
      {{"open-url", "ombrix://evil?code=1"}, 2},
      {{"open-url", "ombrix://auth?state=" + std::string(InstanceChannel::maxURLBytes, 'a')}, 2},
      {{"open-url"}, 2},
      {{"open-url", "ombrix://auth", "extra"}, 2},
  };
  for (const auto& row : rows) {
    r = runProgram(OB_OMBRIX_PROGRAM, row.args, s.env);
    EXPECT_EQ(r.exitCode, row.exitCode) << r.err;
  }
  channel.reset();
  EXPECT_EQ(s.urls, std::vector<std::string>{url});
}

// The whole desktop path: the registration script installs the entry with this build's
// program, and xdg-open (generic mode: DISPLAY only has to be set, nothing connects to it)
// starts `ombrix open-url` with the URL as one argument.
TEST(OpenURL, XdgOpenReachesTheListenerThroughTheRegisteredEntry) {
  Sandbox s;
  auto env = s.env;
  env["HOME"] = (s.root / "home").string();
  env["XDG_DATA_HOME"] = (s.root / "data").string();
  env["XDG_CONFIG_HOME"] = (s.root / "config").string();
  // No desktop environment is detected, so xdg-open uses its generic mode (the registered entry).
  for (const auto* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID",
                           "MATE_DESKTOP_SESSION_ID", "WAYLAND_DISPLAY", "BROWSER"}) {
    env[name] = std::nullopt;
  }
  env["DISPLAY"] = ":ombrix-test";
  fs::create_directories(s.root / "home");
  auto r = runProgram("bash", {fs::path(OB_SOURCE_DIR).append("scripts/register-url-handler.sh").string(), OB_OMBRIX_PROGRAM},
                      env);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  const std::string installed = readFile(s.root / "data/applications/ombrix-url-handler.desktop");
  EXPECT_NE(installed.find(std::string("\nExec=") + OB_OMBRIX_PROGRAM + " open-url %u\n"), std::string::npos) << installed;
  r = runProgram("xdg-mime", {"query", "default", "x-scheme-handler/ombrix"}, env);
  EXPECT_EQ(r.out, "ombrix-url-handler.desktop\n") << r.err;

  auto channel = s.listen();
  const std::string url = "ombrix://auth?code=x&state=a;b&c=$(id)'q\"";
  r = runProgram("xdg-open", {url}, env);
  EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
  channel.reset();
  EXPECT_EQ(s.urls, std::vector<std::string>{url});
}

}  // namespace
