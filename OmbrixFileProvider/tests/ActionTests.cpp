// Context actions: which notices reach the application (through the real file channel, read
// by an application-side manager), the lookups behind the share action, the drive share's
// own removal, and requests refused whole; then the same over the key bridge.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>
#include <deque>
#include <fstream>

#include <nlohmann/json.hpp>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OmbrixFileProvider/Bridge/ActionCommand.h"
#include "OmbrixFileProvider/Bridge/FPBridgeServer.h"
#include "Platform/FileProvider/FPBridgeClient.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;

namespace {

constexpr const char* kPersonal = "com.dulmar.lum.ombrix.vault.u1.w1.Docs.0123456789abcdef.slot.vid1";
constexpr const char* kShared = "com.dulmar.lum.ombrix.sharedvault.u1.w1.Team.0123456789abcdef.owner1.gkv7.slot9.Slot%20Nine";
constexpr const char* kDriveShare = "com.dulmar.lum.ombrix.drivesharing.u1.w1.share42";

struct QueueExecutor final : Executor {
  std::deque<Task> tasks;
  void post(Task task) override { tasks.push_back(std::move(task)); }
  void runAll() {
    while (!tasks.empty()) {
      auto t = std::move(tasks.front());
      tasks.pop_front();
      t();
    }
  }
};

struct ActionFixture : ::testing::Test {
  ExtensionFixture f;
  std::filesystem::path container = f.root / "group";
  QueueExecutor background;
  std::vector<std::string> removed;
  std::shared_ptr<OBSharedNotificationManager> host =
      OBSharedNotificationManager::make("com.ombrix.desktop", [c = container] { return std::optional(c); });
  std::shared_ptr<MenuRecorder> recorder = std::make_shared<MenuRecorder>();
  std::shared_ptr<FileProviderExtension> ext;

  void SetUp() override {
    std::filesystem::create_directories(container / "notifications");
    host->setGlobalDelegate(recorder);
  }
  std::shared_ptr<FileProviderExtension> make(const std::string& domain = kPersonal) {
    ExtensionEnvironment e = f.environment();
    e.backgroundExecutor = &background;
    e.notifications = OBSharedNotificationManager::make("com.ombrix.desktop.fileprovider",
                                                        [c = container] { return std::optional(c); });
    e.removeDomain = [this](const std::string& id) { removed.push_back(id); };
    ext = FileProviderExtension::create(DomainIdentity::parse(domain), f.slot, e);
    return ext;
  }
  /// Runs the background work, then lets the application's manager pick up what arrived.
  std::vector<FinderContextMenuNotification> delivered() {
    background.runAll();
    host->processPendingNotifications();
    dynamic_cast<ManualMainQueue&>(MainQueue::shared()).drain();
    auto out = recorder->received;
    recorder->received.clear();
    return out;
  }
  ActionOutcome perform(const std::string& action, const std::vector<std::string>& items) {
    Progress progress(1);
    auto outcome = ext->performAction(action, items, progress);
    EXPECT_EQ(progress.completedUnitCount.load(), 1);
    return outcome;
  }
  std::size_t filesLeft() const {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(container / "notifications")) ++n;
    return n;
  }
};

std::string id(FinderAction a) { return finderActionIdentifier(a); }

}  // namespace

TEST(FinderActionNames, EndingsNamesAndRequestLimits) {
  EXPECT_EQ(finderActionFor("com.other.app.action.share"), FinderAction::share);
  EXPECT_EQ(finderActionFor("x.action.lockVault"), FinderAction::lockVault);
  EXPECT_EQ(finderActionFor("x.action.shareVault"), FinderAction::shareVault);  // not "share"
  EXPECT_EQ(finderActionFor("x.action.unmount"), FinderAction::unmount);
  EXPECT_FALSE(finderActionFor("x.action.Share"));
  EXPECT_FALSE(finderActionFor("share"));
  EXPECT_EQ(finderActionLogName("a.action.b.action.lockVault"), "lockVault");
  EXPECT_EQ(finderActionLogName("plain"), "plain");
  EXPECT_EQ(finderActionIdentifier(FinderAction::unmount), "com.ombrix.desktop.fileprovider.action.unmount");
  EXPECT_EQ(finderActionNamed("shareVault"), FinderAction::shareVault);
  EXPECT_FALSE(finderActionNamed("delete"));

  const std::string ok = id(FinderAction::share);
  struct Case {
    std::string action;
    std::vector<std::string> items;
    bool refused;
  };
  const std::vector<Case> cases = {
      {ok, {}, false},
      {ok, {"3f2a-77", "path:f/3f2a-77", "NSFileProviderRootContainerItemIdentifier"}, false},
      {ok, {"x' OR '1'='1"}, false},  // odd but harmless: only ever a bound value
      {"", {"a"}, true},
      {ok, {""}, true},
      {ok, {"path:"}, true},
      {ok, {"path:a//b"}, true},
      {ok, {"path:a/../b"}, true},
      {ok, {".."}, true},
      {ok, {"a\nb"}, true},
      {ok, {std::string("a\0b", 3)}, true},
      {ok, {"\xff\xfe"}, true},
      {ok, {std::string(FinderActionLimits::maxIdentifierBytes + 1, 'a')}, true},
      {ok, std::vector<std::string>(FinderActionLimits::maxItems + 1, "a"), true},
      {ok + "\t", {"a"}, true},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(finderActionRequestProblem(cases[i].action, cases[i].items).has_value(), cases[i].refused) << i;
}

TEST_F(ActionFixture, ShareLooksTheItemUpByIdOrPathAndSendsItsManifest) {
  make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  auto folder = manifestRow("f", std::nullopt, "Folder", FileType::directory);
  auto nested = manifestRow("3f2a-b1", std::string("f"), "report.pdf");
  nested.path = "f/3f2a-b1";
  auto pathless = manifestRow("9-9", std::nullopt, std::nullopt);
  pathless.path = "";
  auto gone = manifestRow("dead-1", std::nullopt, "gone.txt");
  gone.status = FileStatus::deleted;
  f.write({folder, nested, pathless, gone});

  struct Case {
    std::vector<std::string> items;
    std::optional<std::string> path;  // nothing: no notice
    NotificationMetadata metadata;
  };
  const std::vector<Case> cases = {
      {{"3f2a-b1"}, "f/3f2a-b1", {{"fileId", "3f2a-b1"}, {"fileName", "report.pdf"}, {"fileType", "file"}, {"parentId", "f"}}},
      {{"path:f/3f2a-b1", "f"}, "f/3f2a-b1", {{"fileId", "3f2a-b1"}, {"fileName", "report.pdf"}, {"fileType", "file"}, {"parentId", "f"}}},
      {{"path:f"}, "f", {{"fileId", "f"}, {"fileName", "Folder"}, {"fileType", "directory"}, {"parentId", ""}}},
      {{"9-9"}, "9-9", {{"fileId", "9-9"}, {"fileName", ""}, {"fileType", "file"}, {"parentId", ""}}},
      {{"3f2a-b1-nope"}, std::nullopt, {}},
      {{"dead-1"}, std::nullopt, {}},                   // deleted rows are not offered
      {{"3f2a-b1' OR '1'='1"}, std::nullopt, {}},       // bound, so it matches nothing
      {{"path:x' OR path LIKE '%"}, std::nullopt, {}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(perform(id(FinderAction::share), cases[i].items).status, ActionOutcome::Status::started);
    auto got = delivered();
    if (!cases[i].path) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, ContextMenuType::shareInMyDrive);
    EXPECT_EQ(got[0].source, "file_provider");
    EXPECT_EQ(got[0].vaultName, "Docs");
    EXPECT_EQ(got[0].slotName, "slot");
    EXPECT_EQ(got[0].path, *cases[i].path);
    EXPECT_EQ(got[0].metadata, cases[i].metadata);
    EXPECT_GT(got[0].timestamp, 1.7e9);
  }
  EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(ActionFixture, ShareWithoutItemOrKeySendsNothing) {
  make();
  EXPECT_EQ(perform(id(FinderAction::share), {"3f2a-b1"}).status, ActionOutcome::Status::ignored);  // no key
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  f.write({manifestRow("3f2a-b1", std::nullopt, "a.txt")});
  EXPECT_EQ(perform(id(FinderAction::share), {}).status, ActionOutcome::Status::ignored);
  EXPECT_TRUE(delivered().empty());
  EXPECT_EQ(filesLeft(), 0u);
}

TEST_F(ActionFixture, VaultActionsPerKindOfVault) {
  struct Case {
    std::string domain;
    bool myDrive;
    FinderAction action;
    std::vector<std::string> items;
    std::optional<ContextMenuType> sent;  // nothing: no notice
    std::string path, vaultName, slotName;
    NotificationMetadata metadata;
    bool removesDomain;
  };
  const NotificationMetadata me{{"vaultType", "me"}, {"vaultId", "vid1"}, {"groupKeyVersion", ""}};
  const NotificationMetadata shared{{"vaultType", "sharedFromOtherUser"}, {"vaultId", "slot9"}, {"groupKeyVersion", "gkv7"}};
  const NotificationMetadata drive{{"vaultType", "driverShare"}, {"vaultId", "share42"}, {"groupKeyVersion", ""}};
  const std::vector<Case> cases = {
      {kPersonal, false, FinderAction::lockVault, {"path:f"}, ContextMenuType::lockVault, "f", "Docs", "slot", me, false},
      {kPersonal, false, FinderAction::lockVault, {}, ContextMenuType::lockVault, "/", "Docs", "slot", me, false},
      {kPersonal, false, FinderAction::shareVault, {"a", "b"}, ContextMenuType::shareVault, "a", "Docs", "slot", me, false},
      {kPersonal, false, FinderAction::unmount, {"a"}, ContextMenuType::lockVault, "a", "Docs", "slot", me, false},
      {kPersonal, true, FinderAction::lockVault, {"a"}, std::nullopt, "", "", "", {}, false},
      {kPersonal, true, FinderAction::shareVault, {"a"}, std::nullopt, "", "", "", {}, false},
      {kPersonal, true, FinderAction::unmount, {"a"}, std::nullopt, "", "", "", {}, false},
      {kShared, false, FinderAction::unmount, {"a"}, ContextMenuType::lockVault, "a", "Team", "Slot Nine", shared, false},
      {kShared, false, FinderAction::shareVault, {}, ContextMenuType::shareVault, "/", "Team", "Slot Nine", shared, false},
      {kDriveShare, false, FinderAction::unmount, {"path:x/y"}, ContextMenuType::lockVault, "x/y", "drive-share", "share42", drive, true},
      {kDriveShare, false, FinderAction::lockVault, {}, ContextMenuType::lockVault, "/", "drive-share", "share42", drive, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    f.vaultType = c.myDrive ? std::optional<std::string>("DRIVE") : std::optional<std::string>("PRIVATE");
    removed.clear();
    make(c.domain);
    const auto outcome = perform(id(c.action), c.items);
    EXPECT_EQ(outcome.status, c.sent ? ActionOutcome::Status::started : ActionOutcome::Status::ignored);
    auto got = delivered();
    EXPECT_EQ(removed, c.removesDomain ? std::vector<std::string>{c.domain} : std::vector<std::string>{});
    if (!c.sent) {
      EXPECT_TRUE(got.empty());
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, *c.sent);
    EXPECT_EQ(got[0].path, c.path);
    EXPECT_EQ(got[0].vaultName, c.vaultName);
    EXPECT_EQ(got[0].slotName, c.slotName);
    EXPECT_EQ(got[0].metadata, c.metadata);
  }
}

TEST_F(ActionFixture, DriveShareUnmountSendsTheNoticeBeforeRemovingAndSurvivesAFailedRemoval) {
  make(kDriveShare);
  ExtensionEnvironment e = f.environment();
  e.backgroundExecutor = &background;
  e.notifications = OBSharedNotificationManager::make("com.ombrix.desktop.fileprovider",
                                                      [c = container] { return std::optional(c); });
  std::size_t noticesAtRemoval = 99;
  e.removeDomain = [&](const std::string&) {
    noticesAtRemoval = filesLeft();
    throw std::runtime_error("registry locked");
  };
  ext = FileProviderExtension::create(DomainIdentity::parse(kDriveShare), f.slot, e);
  EXPECT_EQ(perform(id(FinderAction::unmount), {}).status, ActionOutcome::Status::started);
  EXPECT_FALSE(ext->waitForActions(std::chrono::milliseconds(0)));  // queued, not run
  auto got = delivered();
  EXPECT_TRUE(ext->waitForActions(std::chrono::milliseconds(0)));
  EXPECT_EQ(noticesAtRemoval, 1u);  // the notice was written before the domain went
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, ContextMenuType::lockVault);
}

TEST_F(ActionFixture, UnknownAndMalformedRequestsSendNothing) {
  make();
  ASSERT_TRUE(ext->applyRuntimeKeys(key32(), seed64(), slotRecord()).ok);
  f.write({manifestRow("3f2a-b1", std::nullopt, "a.txt")});
  EXPECT_EQ(perform("com.ombrix.desktop.fileprovider.action.delete", {"3f2a-b1"}).status,
            ActionOutcome::Status::ignored);
  EXPECT_EQ(perform(id(FinderAction::share), {"path:../../etc/passwd"}).status, ActionOutcome::Status::refused);
  EXPECT_EQ(perform(id(FinderAction::lockVault), {"3f2a-b1\n[FP] forged line"}).status,
            ActionOutcome::Status::refused);
  EXPECT_TRUE(background.tasks.empty());
  EXPECT_TRUE(delivered().empty());
  EXPECT_TRUE(removed.empty());
}

TEST(ActionCommandLookup, TheDeepestMountHoldingThePathServesIt) {
  std::vector<platform::FileProviderDomain> domains = {
      {"d1", "Docs", "/m/Ombrix/Docs", 1},
      {"d2", "Docs (2)", "/m/Ombrix/Docs (2)", 2},
      {"d3", "Inner", "/m/Ombrix/Docs/inner", 3},
      {"d4", "Rel", "relative/Docs", 4},
  };
  auto served = [&](const std::string& p) {
    auto d = domainServing(domains, p);
    return d ? d->identifier : std::string("-");
  };
  EXPECT_EQ(served("/m/Ombrix/Docs"), "d1");
  EXPECT_EQ(served("/m/Ombrix/Docs/a/b.txt"), "d1");
  EXPECT_EQ(served("/m/Ombrix/Docs (2)/a"), "d2");
  EXPECT_EQ(served("/m/Ombrix/Docs/inner/x"), "d3");
  EXPECT_EQ(served("/m/Ombrix/Docs/./inner/../a"), "d1");
  EXPECT_EQ(served("/m/Ombrix/Doc"), "-");
  EXPECT_EQ(served("/m/Ombrix"), "-");
  EXPECT_EQ(served("relative/Docs/a"), "-");
}

// MARK: Over the key bridge

namespace {

std::filesystem::path selfExe() { return std::filesystem::read_symlink("/proc/self/exe"); }

int connectTo(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

struct BridgeActionFixture : ActionFixture {
  std::filesystem::path socket = f.root / "run" / "fp-actions.sock";
  std::unique_ptr<FPBridgeServer> server;
  void serve(std::vector<std::filesystem::path> allowed, std::vector<std::filesystem::path> actionPeers) {
    FPBridgeServer::Options o{socket, std::move(allowed)};
    o.actionPeers = std::move(actionPeers);
    server = std::make_unique<FPBridgeServer>(o, ext, [] {});
    server->start();
  }
  platform::FPBridgeClient client() const { return platform::FPBridgeClient(socket); }
};

}  // namespace

TEST_F(BridgeActionFixture, ActionsArriveAndBadRequestsAreRefused) {
  make();
  serve({selfExe()}, {});
  auto ok = client().performAction(id(FinderAction::lockVault), {"path:f"});
  EXPECT_TRUE(ok.ok) << ok.message;
  auto got = delivered();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].path, "f");

  for (const auto& bad : std::vector<std::vector<std::string>>{{""}, {"path:a/../b"}, {"a\x01"}}) {
    auto reply = client().performAction(id(FinderAction::lockVault), bad);
    EXPECT_FALSE(reply.ok);
  }
  EXPECT_FALSE(client().call(platform::BridgeFrame{platform::BridgeMessage::performAction, {}}).replyOk());
  auto unknown = client().performAction("x.action.format", {"a"});
  EXPECT_TRUE(unknown.ok);  // nothing done, and no failure reaches the caller
  EXPECT_TRUE(delivered().empty());
}

TEST_F(BridgeActionFixture, AnActionOnlyProgramMayNotTouchKeys) {
  make();
  serve({"/nonexistent/ombrix"}, {selfExe()});
  EXPECT_EQ(client().ping(), "pong");
  auto keys = client().setKeys(key32(), seed64(), slotRecord());
  EXPECT_FALSE(keys.ok);
  EXPECT_EQ(keys.message, "not allowed for this program");
  EXPECT_FALSE(ext->hasKeys());
  EXPECT_FALSE(client().clearKeys().ok);
  EXPECT_FALSE(client().unmount().ok);
  EXPECT_TRUE(client().performAction(id(FinderAction::shareVault), {}).ok);
  EXPECT_EQ(delivered().size(), 1u);
}

TEST_F(BridgeActionFixture, AnotherUsersActionIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's peer needs root to switch users";
  make();
  serve({selfExe()}, {selfExe()});
  // Let the other user reach the socket, so only the credential check stands in the way.
  ::chmod(socket.parent_path().c_str(), 0755);
  ::chmod(f.root.c_str(), 0755);
  ::chmod(socket.c_str(), 0666);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setgroups(0, nullptr);
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(3);
    int fd = connectTo(socket);
    if (fd < 0) ::_exit(4);
    const std::string action = id(FinderAction::lockVault);
    auto frame =
        platform::BridgeFrame{platform::BridgeMessage::performAction, {SecureBytes(action.begin(), action.end())}}
            .encode();
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    char buf[64];
    ::_exit(::recv(fd, buf, sizeof buf, 0) <= 0 ? 0 : 5);  // closed without an answer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(delivered().empty());
}

TEST(DomainSelfRemoval, TheDaemonRemovingItsOwnDomainDropsItWithoutWaitingForItself) {
  const auto base = freshFolder("self-remove");
  platform::FileProviderManager::Options o;
  o.registryFile = base / "fileprovider" / "domains.json";
  o.mountRoot = base / "Ombrix";
  o.daemonProgram = "/nonexistent/ombrix-fileprovider";
  o.mountWait = std::chrono::milliseconds(30000);
  std::filesystem::create_directories(o.registryFile.parent_path());
  std::filesystem::create_directories(o.mountRoot / "Shared");
  std::filesystem::create_directories(o.mountRoot / "Other");
  std::ofstream(o.registryFile) << nlohmann::json{
      {"domains",
       {{{"identifier", kDriveShare}, {"displayName", "Shared"}, {"mountPoint", (o.mountRoot / "Shared").string()},
         {"pid", ::getpid()}},
        {{"identifier", kPersonal}, {"displayName", "Other"}, {"mountPoint", (o.mountRoot / "Other").string()},
         {"pid", 0}}}}}.dump();
  platform::FileProviderManager manager(o);
  const auto started = std::chrono::steady_clock::now();
  manager.remove(kDriveShare);  // as this process's own domain: no bridge, no signal, no wait
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  auto left = manager.domains();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].identifier, kPersonal);
  EXPECT_FALSE(std::filesystem::exists(o.mountRoot / "Shared"));
  EXPECT_TRUE(std::filesystem::exists(o.mountRoot / "Other"));
}
