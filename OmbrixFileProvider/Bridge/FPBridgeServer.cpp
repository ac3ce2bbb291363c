#include "OmbrixFileProvider/Bridge/FPBridgeServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "Platform/Files/FileUtilities.h"

namespace ob::fileprovider {

using platform::BridgeFrame;
using platform::BridgeMessage;

FPBridgeServer::FPBridgeServer(Options options, std::weak_ptr<FileProviderExtension> extension,
                               std::function<void()> onUnmount)
    : options_(std::move(options)), extension_(std::move(extension)), onUnmount_(std::move(onUnmount)) {}

FPBridgeServer::~FPBridgeServer() { stop(); }

std::vector<std::filesystem::path> FPBridgeServer::parseAllowedPeers(const std::string& value) {
  std::vector<std::filesystem::path> out;
  std::string cur;
  for (char c : value + ":") {
    if (c == ':') {
      if (!cur.empty()) out.emplace_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  return out;
}

bool FPBridgeServer::peerAllowed(int fd, const std::vector<std::filesystem::path>& allowed, std::string* why) {
  auto refuse = [&](const std::string& reason) {
    if (why) *why = reason;
    return false;
  };
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
    return refuse("peer credentials unavailable");
  if (cred.uid != ::geteuid()) return refuse("peer runs as another user");
  char exe[4096];
  const auto link = "/proc/" + std::to_string(cred.pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), exe, sizeof exe - 1);
  if (n <= 0) return refuse("peer executable unknown");
  const std::filesystem::path program(std::string(exe, static_cast<std::size_t>(n)));
  for (const auto& candidate : allowed) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(candidate, ec);
    if (!ec && canonical == program) return true;
  }
  return refuse("peer program is not allowed: " + program.string());
}

void FPBridgeServer::start() {
  const auto dir = options_.socketPath.parent_path();
  platform::ensureDirectory(dir, 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    throw std::system_error(EACCES, std::generic_category(), "bridge folder is not ours: " + dir.string());
  ::chmod(dir.c_str(), 0700);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const auto path = options_.socketPath.string();
  if (path.size() >= sizeof addr.sun_path)
    throw std::system_error(ENAMETOOLONG, std::generic_category(), "bridge socket path too long");
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  ::unlink(path.c_str());  // a socket a killed daemon left
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::system_error(errno, std::generic_category(), "bridge socket");
  const mode_t old = ::umask(0177);
  const int bound = ::bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (bound != 0 || ::listen(listenFd_, 8) != 0) {
    const int err = errno;
    ::close(listenFd_);
    listenFd_ = -1;
    throw std::system_error(err, std::generic_category(), "bridge bind " + path);
  }
  ::chmod(path.c_str(), 0600);
  if (::pipe2(wakeFds_, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "bridge pipe");
  acceptThread_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
}

void FPBridgeServer::stop() {
  if (acceptThread_.joinable()) {
    acceptThread_.request_stop();
    const char b = 1;
    [[maybe_unused]] auto w = ::write(wakeFds_[1], &b, 1);
    acceptThread_.join();
  }
  std::list<Connection> threads;
  {
    std::lock_guard lock(connectionsLock_);
    for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    threads.swap(connections_);
  }
  for (auto& c : threads) {
    c.thread.request_stop();
    c.thread.join();
  }
  if (listenFd_ >= 0) {
    ::close(listenFd_);
    listenFd_ = -1;
    ::unlink(options_.socketPath.c_str());
  }
  for (int& fd : wakeFds_)
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
}

void FPBridgeServer::acceptLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string why;
    PeerAccess access = PeerAccess::full;
    if (!peerAllowed(fd, options_.allowedPeers, &why)) {
      std::string actionWhy;
      if (options_.actionPeers.empty() || !peerAllowed(fd, options_.actionPeers, &actionWhy)) {
        OB_LOG_WARNING(logCategory_, "🚫 [FPBridge] Connection refused: " + why);
        ::close(fd);
        continue;
      }
      access = PeerAccess::actionsOnly;
    }
    std::list<Connection> finished;
    std::lock_guard lock(connectionsLock_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      if (it->done->load()) finished.splice(finished.end(), connections_, it);
      it = next;
    }
    openFds_.push_back(fd);
    auto done = std::make_shared<std::atomic<bool>>(false);
    connections_.push_back(Connection{done, std::jthread([this, fd, access, done](std::stop_token s) {
                                        serve(fd, access, s);
                                        done->store(true);
                                      })});
  }
}

void FPBridgeServer::serve(int fd, PeerAccess access, std::stop_token stop) {
  platform::FrameReader reader;
  auto deadline = std::chrono::steady_clock::now() + options_.frameTimeout;
  std::uint8_t buf[4096];
  bool open = true;
  while (open && !stop.stop_requested()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;  // a frame (or the first one) took too long
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    try {
      reader.feed(ByteView(buf, static_cast<std::size_t>(n)));
      while (auto frame = reader.next()) {
        auto reply = handle(*frame, access).encode();
        if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size())) {
          open = false;
          break;
        }
        deadline = std::chrono::steady_clock::now() + options_.frameTimeout;
      }
    } catch (const platform::BridgeFrameError& e) {
      OB_LOG_WARNING(logCategory_, std::string("🚫 [FPBridge] Malformed request: ") + e.what());
      auto reply = BridgeFrame::makeReply(false, e.what()).encode();
      ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      break;
    }
    ::explicit_bzero(buf, sizeof buf);
  }
  ::explicit_bzero(buf, sizeof buf);
  std::lock_guard lock(connectionsLock_);
  openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
  ::close(fd);
}

BridgeFrame FPBridgeServer::handle(const BridgeFrame& request, PeerAccess access) {
  if (request.message == BridgeMessage::ping) return BridgeFrame::makeReply(true, "pong");
  if (access != PeerAccess::full && request.message != BridgeMessage::performAction) {
    OB_LOG_WARNING(logCategory_, "🚫 [FPBridge] Request refused: this program may only ask for actions");
    return BridgeFrame::makeReply(false, "not allowed for this program");
  }
  auto ext = extension_.lock();
  if (!ext) return BridgeFrame::makeReply(false, "FileProvider reference lost");
  const auto& f = request.fields;
  switch (request.message) {
    case BridgeMessage::setKeys: {
      if (f.size() != 3) return BridgeFrame::makeReply(false, "setKeys takes three fields");
      auto result = ext->applyRuntimeKeys(f[0], f[1], f[2]);
      if (result.ok) ext->forceCompleteRefresh();
      return BridgeFrame::makeReply(result.ok, result.message);
    }
    case BridgeMessage::setSharedVaultKeys: {
      if (f.size() != 4) return BridgeFrame::makeReply(false, "setSharedVaultKeys takes four fields");
      auto result = ext->applySharedVaultRuntimeKeys(f[0], f[1], f[2], f[3]);
      if (result.ok) ext->forceCompleteRefresh();
      return BridgeFrame::makeReply(result.ok, result.message);
    }
    case BridgeMessage::clearKeys:
      ext->clearRuntimeKeys();
      return BridgeFrame::makeReply(true, "");
    case BridgeMessage::signal: {
      std::vector<std::string> ids;
      for (const auto& field : f) ids.emplace_back(field.begin(), field.end());
      ext->signalEnumerators(ids);
      return BridgeFrame::makeReply(true, "");
    }
    case BridgeMessage::unmount:
      if (onUnmount_) onUnmount_();
      return BridgeFrame::makeReply(true, "");
    case BridgeMessage::performAction: {
      if (f.empty()) return BridgeFrame::makeReply(false, "performAction takes an action identifier");
      std::vector<std::string> items;
      for (std::size_t i = 1; i < f.size(); ++i) items.emplace_back(f[i].begin(), f[i].end());
      Progress progress(1);
      auto outcome = ext->performAction(std::string(f[0].begin(), f[0].end()), items, progress);
      return BridgeFrame::makeReply(outcome.status != ActionOutcome::Status::refused, outcome.message);
    }
    default:
      return BridgeFrame::makeReply(false, "unknown request");
  }
}

}  // namespace ob::fileprovider
