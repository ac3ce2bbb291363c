// The "action" command against real daemons and mounts: the item comes from the mount's
// "user.ombrix.id", the daemon from the registry, and the notices reach an application-side
// manager through the real channel. Skipped (with the reason) without /dev/fuse or
// fusermount3. Each test has its own OMBRIX_HOME (so its own registry); every daemon is
// stopped by its own pid and every mount lazily unmounted on teardown.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OmbrixFileProvider/Core/FinderActions.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/FileProvider/FPBridgeClient.h"
#include "Platform/FileProvider/FileProviderManager.h"

#include "tests/support/FuseTestSupport.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;
using ob::platform::FileProviderManager;

namespace {

using ob::test::fuseUnavailable;

// Waits for another process's effect, at most 10 s.
template <class F>
bool eventually(F done) {
  return ob::test::eventually(done, std::chrono::seconds(10));
}

struct CommandResult {
  int status = -1;
  std::string output;
};

/// Runs `ombrix-fileprovider action ARGS...` and collects its exit status and output.
CommandResult runAction(const std::vector<std::string>& args) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    std::vector<const char*> argv{OB_FILEPROVIDER_PROGRAM, "action"};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ::execv(OB_FILEPROVIDER_PROGRAM, const_cast<char* const*>(argv.data()));
    ::_exit(127);
  }
  ::close(out[1]);
  CommandResult r;
  char buf[512];
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.output.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::filesystem::path slotOf(const std::string& domain) {
  return DomainIdentity::parse(domain).slotDirectory(SlotDirectoryResolver::live());
}

void writeRows(const std::string& domain, const std::vector<FileManifest>& rows, const SecureBytes& key) {
  std::filesystem::create_directories(slotOf(domain));
  auto repo = LiveSQLCipherRepository::open((slotOf(domain) / slotDataFileName).string(), key);
  repo->ensureTableExists<FileManifest>();
  for (const auto& r : rows) repo->createOrReplace(r);
}

struct MountActions : ::testing::Test {
  std::filesystem::path home = freshFolder("actions");
  std::string user = "u" + home.filename().string().substr(home.filename().string().find('-') + 1);
  std::string personal = "com.dulmar.lum.ombrix.vault." + user + ".w1.Docs.0123456789abcdef.slotA.vid1";
  std::string driveShare = "com.dulmar.lum.ombrix.drivesharing." + user + ".w1.share42";
  std::unique_ptr<FileProviderManager> manager;
  std::shared_ptr<OBSharedNotificationManager> host;
  std::shared_ptr<MenuRecorder> recorder = std::make_shared<MenuRecorder>();

  void SetUp() override {
    if (auto why = fuseUnavailable()) GTEST_SKIP() << why->c_str();
    // The daemons and the command find the registry and the channel from these, as installed.
    ::setenv("OMBRIX_HOME", home.c_str(), 1);
    ::setenv("APP_GROUP_ID", "group.com.ombrix", 1);
    ::setenv("OMBRIX_MOUNT_ROOT", (home / "Ombrix").c_str(), 1);
    ::setenv("OMBRIX_FILEPROVIDER_PROGRAM", OB_FILEPROVIDER_PROGRAM, 1);
    ::setenv("FP_BRIDGE_ALLOWED_PEERS", std::filesystem::read_symlink("/proc/self/exe").c_str(), 1);
    manager = std::make_unique<FileProviderManager>();
    host = OBSharedNotificationManager::make("com.ombrix.desktop",
                                             [] { return platform::groupContainerPath("group.com.ombrix"); });
    host->setGlobalDelegate(recorder);
  }
  void TearDown() override {
    if (!manager) return;
    for (const auto& d : manager->domains()) {
      if (FileProviderManager::processAlive(d.pid)) ::kill(d.pid, SIGKILL);
      FileProviderManager::lazyUnmount(d.mountPoint);
    }
  }
  /// The notices delivered to the application once `count` have arrived (or 10 s passed).
  std::vector<FinderContextMenuNotification> received(std::size_t count) {
    eventually([&] {
      host->processPendingNotifications();
      dynamic_cast<ManualMainQueue&>(MainQueue::shared()).drain();
      return recorder->received.size() >= count;
    });
    auto out = recorder->received;
    recorder->received.clear();
    return out;
  }
};

}  // namespace

TEST_F(MountActions, EachActionOnAMountedItemReachesTheApplication) {
  // Rows first: the listing the key hand-over refreshes then already shows them.
  auto report = manifestRow("3f2a-b1", std::string("f"), "report.pdf");
  report.path = "f/3f2a-b1";
  writeRows(personal,
            {manifestRow("f", std::nullopt, "Folder", FileType::directory), report, manifestRow("a", std::nullopt, "a.txt")},
            key32(0x61));
  auto d = manager->add(personal, "Docs");
  ASSERT_TRUE(platform::FPBridgeClient::forDomain(personal).setKeys(key32(0x61), seed64(), slotRecord()).ok);
  const NotificationMetadata vault{{"vaultType", "me"}, {"vaultId", "vid1"}, {"groupKeyVersion", ""}};

  struct Case {
    std::string action, relative;
    ContextMenuType type;
    std::string path;
    NotificationMetadata metadata;
  };
  const std::vector<Case> cases = {
      {"share", "Folder/report.pdf", ContextMenuType::shareInMyDrive, "f/3f2a-b1",
       {{"fileId", "3f2a-b1"}, {"fileName", "report.pdf"}, {"fileType", "file"}, {"parentId", "f"}}},
      {"share", "a.txt", ContextMenuType::shareInMyDrive, "a",
       {{"fileId", "a"}, {"fileName", "a.txt"}, {"fileType", "file"}, {"parentId", ""}}},
      {"lockVault", "Folder", ContextMenuType::lockVault, "f", vault},
      {"lockVault", "", ContextMenuType::lockVault, rootContainerItemIdentifier, vault},
      {"shareVault", "a.txt", ContextMenuType::shareVault, "a", vault},
      {"unmount", "Folder/report.pdf", ContextMenuType::lockVault, "3f2a-b1", vault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action + " " + c.relative);
    auto run = runAction({c.action, (d.mountPoint / c.relative).string()});
    EXPECT_EQ(run.status, 0) << run.output;
    auto got = received(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, c.type);
    EXPECT_EQ(got[0].source, "file_provider");
    EXPECT_EQ(got[0].vaultName, "Docs");
    EXPECT_EQ(got[0].slotName, "slotA");
    EXPECT_EQ(got[0].path, c.path);
    EXPECT_EQ(got[0].metadata, c.metadata);
  }
  // A personal vault's unmount is the application's to carry out: the mount stays.
  EXPECT_TRUE(FileProviderManager::isMountPoint(d.mountPoint));

  // Refusals: no item there, no vault folder, no such action.
  EXPECT_EQ(runAction({"share", (d.mountPoint / "missing.txt").string()}).status, 2);
  EXPECT_EQ(runAction({"lockVault", home.string()}).status, 2);
  EXPECT_EQ(runAction({"delete", (d.mountPoint / "a.txt").string()}).status, 64);
  EXPECT_EQ(runAction({"share"}).status, 64);
  EXPECT_TRUE(received(0).empty());
  manager->remove(personal);
}

TEST_F(MountActions, UnmountOfADriveShareRemovesOnlyItsOwnDomain) {
  writeRows(driveShare, {manifestRow("s-1", std::nullopt, "shared.txt")}, key32(0x62));
  auto other = manager->add(personal, "Docs");
  auto d = manager->add(driveShare, "Shared with me");
  ASSERT_TRUE(platform::FPBridgeClient::forDomain(driveShare)
                  .setSharedVaultKeys(key32(0x62), key32(0x63), SecureBytes(1184, 0x64), slotRecord())
                  .ok);

  auto run = runAction({"unmount", (d.mountPoint / "shared.txt").string()});
  EXPECT_EQ(run.status, 0) << run.output;
  auto got = received(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, ContextMenuType::lockVault);
  EXPECT_EQ(got[0].path, "s-1");
  EXPECT_EQ(got[0].metadata,
            (NotificationMetadata{{"vaultType", "driverShare"}, {"vaultId", "share42"}, {"groupKeyVersion", ""}}));

  EXPECT_TRUE(eventually([&] { return !FileProviderManager::processAlive(d.pid); }));
  EXPECT_FALSE(FileProviderManager::isMountPoint(d.mountPoint));
  EXPECT_FALSE(std::filesystem::exists(d.mountPoint));
  auto left = manager->domains();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].identifier, personal);
  EXPECT_TRUE(FileProviderManager::processAlive(other.pid));
  EXPECT_TRUE(FileProviderManager::isMountPoint(other.mountPoint));
  manager->remove(personal);
}
