#include "devserver/tests/TestClient.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace ob::devserver::test {
namespace {

using testing::DevServerProcess;
namespace fs = std::filesystem;

class DevServerStatic : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ombrix-static-XXXXXX";
    base = ::mkdtemp(pattern);
    fs::create_directories(base / "root/app");
    std::ofstream(base / "root/app/index.html") << "<p>hello</p>";
    std::ofstream(base / "secret.txt") << "outside";
    fs::create_symlink(base / "secret.txt", base / "root/link.txt");
    server = std::make_unique<DevServerProcess>(std::vector<std::string>{"--static-root", (base / "root").string()});
  }
  void TearDown() override {
    server.reset();
    fs::remove_all(base);
  }
  fs::path base;
  std::unique_ptr<DevServerProcess> server;
};

TEST_F(DevServerStatic, ServesFilesWithStrongEtagsAndNotModified) {
  auto page = http("GET", server->baseUrl() + "/static/app/index.html");
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "<p>hello</p>");
  EXPECT_EQ(page.headers["content-type"], "text/html; charset=utf-8");
  const std::string etag = page.headers["etag"];
  EXPECT_EQ(etag, "\"" + sha256Hex("<p>hello</p>") + "\"");
  auto again = http("GET", server->baseUrl() + "/static/app/index.html", "", {"If-None-Match: " + etag});
  EXPECT_EQ(again.status, 304);
  EXPECT_TRUE(again.body.empty());
  EXPECT_EQ(http("GET", server->baseUrl() + "/static/app/index.html", "", {"If-None-Match: \"other\""}).status, 200);
  EXPECT_EQ(http("GET", server->baseUrl() + "/static/app/index.html", "", {"If-None-Match: W/\"x\", " + etag}).status, 304);
}

TEST_F(DevServerStatic, NothingOutsideTheRootIsServed) {
  for (const char* path : {"/static/../secret.txt", "/static/app/../../secret.txt", "/static/%2e%2e/secret.txt",
                           "/static/link.txt", "/static/app", "/static/missing.html"}) {
    auto r = http("GET", server->baseUrl() + path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("outside"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace ob::devserver::test

namespace ob::devserver::test {
namespace {

TEST(DevServerDevices, TwoDevicesHaveTheirOwnHomeAndSecretServiceSession) {
  testing::DevServerProcess server;
  testing::SimulatedDevice first("device-1", server.baseUrl());
  testing::SimulatedDevice second("device-2", server.baseUrl());
  const std::vector<std::string> probe{"/bin/sh", "-c",
                                       "echo \"$OMBRIX_HOME|$BFF_BASE_URL|$OMBRIX_DEVICE_ID|$DBUS_SESSION_BUS_ADDRESS\""};
  std::string a, b;
  ASSERT_EQ(first.run(probe, &a), 0);
  ASSERT_EQ(second.run(probe, &b), 0);
  EXPECT_EQ(a.substr(0, a.find('|')), first.home());
  EXPECT_EQ(b.substr(0, b.find('|')), second.home());
  EXPECT_NE(a.find(server.baseUrl()), std::string::npos);
  const std::string busA = a.substr(a.rfind('|') + 1), busB = b.substr(b.rfind('|') + 1);
  EXPECT_GT(busA.size(), 1u);
  EXPECT_NE(busA, busB) << "each device has its own session bus";
  // Each device has a machine id of its own (read by Platform's device source).
  EXPECT_NE(first.deviceId(), second.deviceId());
  EXPECT_EQ(first.deviceId().size(), 32u);
  EXPECT_NE(a.find("|" + first.deviceId() + "|"), std::string::npos);
  EXPECT_NE(b.find("|" + second.deviceId() + "|"), std::string::npos);
  // The service itself answers both.
  EXPECT_EQ(http("GET", server.baseUrl() + "/desktop/v1/health").status, 200);
}

}  // namespace
}  // namespace ob::devserver::test
