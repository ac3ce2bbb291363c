// The key bridge: the frame reader, and a real socket served by the daemon's bridge with
// peers that are refused, oversized or stalled frames, and key calls.
#include "OmbrixFileProvider/tests/FileProviderTestSupport.h"

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <cstring>

#include "OmbrixFileProvider/Bridge/FPBridgeServer.h"
#include "Platform/FileProvider/FPBridgeClient.h"

using namespace ob;
using namespace ob::fileprovider;
using namespace ob::fileprovider::testing;
using ob::platform::BridgeFrame;
using ob::platform::BridgeMessage;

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

/// Reads until the server closes; returns how many bytes came.
std::size_t readUntilClosed(int fd) {
  std::size_t total = 0;
  char buf[512];
  for (;;) {
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return total;
    total += static_cast<std::size_t>(n);
  }
}

struct BridgeFixture : ::testing::Test {
  ExtensionFixture f;
  std::shared_ptr<FileProviderExtension> ext = f.make();
  std::filesystem::path socket = f.root / "run" / "fp-test.sock";
  int unmounts = 0;
  std::unique_ptr<FPBridgeServer> server;

  void serve(std::vector<std::filesystem::path> allowed, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    server = std::make_unique<FPBridgeServer>(FPBridgeServer::Options{socket, std::move(allowed), timeout}, ext,
                                              [this] { ++unmounts; });
    server->start();
  }
  platform::FPBridgeClient client() const { return platform::FPBridgeClient(socket); }
  std::string storeKey() const { return RuntimeSecretStore::key("u1", "w1", "Docs", "slot"); }
};

}  // namespace

TEST(BridgeFrames, RoundTripAndRefusals) {
  BridgeFrame frame{BridgeMessage::setKeys, {key32(), seed64(), slotRecord()}};
  auto bytes = frame.encode();
  platform::FrameReader reader;
  reader.feed(ByteView(bytes.data(), 3));
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.hasPartialFrame());
  reader.feed(ByteView(bytes.data() + 3, bytes.size() - 3));
  auto back = reader.next();
  ASSERT_TRUE(back);
  EXPECT_EQ(back->message, BridgeMessage::setKeys);
  ASSERT_EQ(back->fields.size(), 3u);
  EXPECT_EQ(back->fields[1], seed64());
  EXPECT_FALSE(reader.hasPartialFrame());

  auto refuse = [](std::vector<std::uint8_t> raw) {
    platform::FrameReader r;
    EXPECT_THROW(
        {
          r.feed(ByteView(raw.data(), raw.size()));
          r.next();
        },
        platform::BridgeFrameError);
  };
  refuse({0, 0, 0, 0});                    // empty frame
  refuse({0, 1, 0, 0});                    // 64 KiB + header: too large
  refuse({0, 0, 0, 1, 9});                 // unknown message
  refuse({0, 0, 0, 3, 2, 0, 0});           // truncated field length
  refuse({0, 0, 0, 6, 2, 0, 0, 0, 9, 1});  // field past the end
  BridgeFrame huge{BridgeMessage::signal, {SecureBytes(65 * 1024, 1)}};
  EXPECT_THROW(huge.encode(), platform::BridgeFrameError);
  EXPECT_TRUE(platform::bridgeSocketPath("d").filename().string().starts_with("fp-"));
  EXPECT_EQ(platform::bridgeSocketPath("d").filename().string().size(), std::string("fp-.sock").size() + 16);
}

TEST_F(BridgeFixture, KeysAppliedSignalledAndCleared) {
  serve({selfExe()});
  struct stat st {};
  ASSERT_EQ(::stat(socket.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(client().ping(), "pong");
  // Wrong sizes: refused, nothing applied, no signal.
  auto bad = client().setKeys(SecureBytes(31, 1), seed64(), slotRecord());
  EXPECT_FALSE(bad.ok);
  EXPECT_FALSE(f.secrets.vaultKey(storeKey()));
  EXPECT_FALSE(client().setSharedVaultKeys(key32(), key32(), SecureBytes(10, 1), slotRecord()).ok);
  EXPECT_TRUE(f.signals.empty());

  auto good = client().setKeys(key32(), seed64(), slotRecord());
  EXPECT_TRUE(good.ok) << good.message;
  EXPECT_EQ(*f.secrets.vaultKey(storeKey()), key32());
  EXPECT_EQ(*f.secrets.slotEncrypted(storeKey()), slotRecord());
  ASSERT_EQ(f.signals.size(), 1u);
  f.write({manifestRow("a", std::nullopt, "a.txt")});
  EXPECT_EQ(ext->children(rootContainerItemIdentifier).size(), 1u);
  EXPECT_FALSE(f.keyManager.getVaultKey("u1", "w1", "Docs", true).empty());

  EXPECT_TRUE(client().signal({"a", ".rootContainer"}).ok);
  EXPECT_EQ(f.signals.back(),
            (std::vector<std::string>{"a", rootContainerItemIdentifier, workingSetContainerItemIdentifier}));

  EXPECT_TRUE(client().clearKeys().ok);
  EXPECT_EQ(f.secrets.count(), 0u);
  EXPECT_EQ(f.keyManager.cachedEntries(), 0u);
  EXPECT_THROW(ext->children(rootContainerItemIdentifier), FileProviderError);

  EXPECT_TRUE(client().unmount().ok);
  EXPECT_EQ(unmounts, 1);
}

TEST_F(BridgeFixture, OversizedAndStalledFramesAreRefusedWhileOthersAreAnswered) {
  serve({selfExe()}, std::chrono::milliseconds(300));
  // A stalled half frame holds only its own connection.
  int stalled = connectTo(socket);
  ASSERT_GE(stalled, 0);
  const auto half = BridgeFrame{BridgeMessage::setKeys, {key32(), seed64(), slotRecord()}}.encode();
  ASSERT_EQ(::send(stalled, half.data(), 20, 0), 20);
  EXPECT_EQ(client().ping(), "pong");
  EXPECT_EQ(readUntilClosed(stalled), 0u);  // closed after the frame timeout, unanswered
  ::close(stalled);
  EXPECT_FALSE(f.secrets.vaultKey(storeKey()));

  // A 65 KiB frame is refused from its header, nothing applied.
  int big = connectTo(socket);
  const std::uint32_t len = 65 * 1024;
  std::uint8_t header[5] = {std::uint8_t(len >> 24), std::uint8_t(len >> 16), std::uint8_t(len >> 8),
                            std::uint8_t(len), std::uint8_t(BridgeMessage::setKeys)};
  ASSERT_EQ(::send(big, header, sizeof header, 0), 5);
  std::uint8_t buf[256];
  auto n = ::recv(big, buf, sizeof buf, 0);
  ASSERT_GT(n, 4);
  platform::FrameReader reader;
  reader.feed(ByteView(buf, static_cast<std::size_t>(n)));
  auto reply = reader.next();
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->replyOk());
  ::close(big);
  EXPECT_FALSE(f.secrets.vaultKey(storeKey()));
  EXPECT_EQ(client().ping(), "pong");
}

TEST_F(BridgeFixture, PeersOffTheListOrOfAnotherUserAreRefused) {
  serve({"/nonexistent/ombrix"});
  EXPECT_THROW(client().setKeys(key32(), seed64(), slotRecord()), std::system_error);
  EXPECT_FALSE(f.secrets.vaultKey(storeKey()));
  server->stop();

  if (::geteuid() != 0) GTEST_SKIP() << "another user's peer needs root to switch users";
  serve({selfExe()});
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
    auto frame = BridgeFrame{BridgeMessage::setKeys, {key32(), seed64(), slotRecord()}}.encode();
    ::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    ::_exit(readUntilClosed(fd) == 0 ? 0 : 5);  // closed without an answer
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(f.secrets.vaultKey(storeKey()));
}

TEST_F(BridgeFixture, GoneExtensionAnswersReferenceLost) {
  serve({selfExe()});
  ext.reset();
  auto reply = client().setKeys(key32(), seed64(), slotRecord());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.message, "FileProvider reference lost");
  EXPECT_EQ(client().ping(), "pong");
}
