#include "Platform/FileProvider/FPBridgeClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ob::platform {

FPBridgeClient::FPBridgeClient(std::filesystem::path socketPath, std::chrono::milliseconds timeout)
    : socketPath_(std::move(socketPath)), timeout_(timeout) {}

BridgeFrame FPBridgeClient::call(const BridgeFrame& request) const {
  const auto bytes = request.encode();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto path = socketPath_.string();
  if (path.size() >= sizeof addr.sun_path) throw std::system_error(ENAMETOOLONG, std::generic_category(), path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "bridge socket");
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::system_error(errno, std::generic_category(), "connect " + path);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::system_error(errno ? errno : EPIPE, std::generic_category(), "bridge send");
    sent += static_cast<std::size_t>(n);
  }
  FrameReader reader;
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  std::uint8_t buf[4096];
  for (;;) {
    if (auto frame = reader.next()) return *frame;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) throw std::system_error(ETIMEDOUT, std::generic_category(), "bridge reply");
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) throw std::system_error(ETIMEDOUT, std::generic_category(), "bridge reply");
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) throw std::system_error(ECONNRESET, std::generic_category(), "bridge closed the connection");
    reader.feed(ByteView(buf, static_cast<std::size_t>(n)));
  }
}

BridgeResult FPBridgeClient::result(const BridgeFrame& request) const {
  auto reply = call(request);
  return BridgeResult{reply.replyOk(), reply.replyMessage()};
}

std::string FPBridgeClient::ping() const { return call(BridgeFrame{BridgeMessage::ping, {}}).replyMessage(); }

BridgeResult FPBridgeClient::setKeys(const SecureBytes& vaultKey, const SecureBytes& encapSeed,
                                     const SecureBytes& slotEncrypted) const {
  return result(BridgeFrame{BridgeMessage::setKeys, {vaultKey, encapSeed, slotEncrypted}});
}

BridgeResult FPBridgeClient::setSharedVaultKeys(const SecureBytes& vaultKey, const SecureBytes& rootDek,
                                                const SecureBytes& vaultPublicKey,
                                                const SecureBytes& slotEncrypted) const {
  return result(BridgeFrame{BridgeMessage::setSharedVaultKeys, {vaultKey, rootDek, vaultPublicKey, slotEncrypted}});
}

BridgeResult FPBridgeClient::clearKeys() const { return result(BridgeFrame{BridgeMessage::clearKeys, {}}); }

BridgeResult FPBridgeClient::signal(const std::vector<std::string>& containers) const {
  BridgeFrame f{BridgeMessage::signal, {}};
  for (const auto& c : containers) f.fields.emplace_back(c.begin(), c.end());
  return result(f);
}

BridgeResult FPBridgeClient::unmount() const { return result(BridgeFrame{BridgeMessage::unmount, {}}); }

BridgeResult FPBridgeClient::performAction(const std::string& actionIdentifier,
                                           const std::vector<std::string>& itemIdentifiers) const {
  BridgeFrame f{BridgeMessage::performAction, {SecureBytes(actionIdentifier.begin(), actionIdentifier.end())}};
  for (const auto& id : itemIdentifiers) f.fields.emplace_back(id.begin(), id.end());
  return result(f);
}

}  // namespace ob::platform
