#include "Platform/Instance/InstanceChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace ob::platform {
namespace {

using Code = InstanceChannelError::Code;

constexpr int kIoTimeoutSeconds = 5;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

[[noreturn]] void fail(Code code, const std::string& text) { throw InstanceChannelError(code, text); }

bool fillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void setTimeouts(int fd) {
  const timeval tv{kIoTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

std::optional<uid_t> peerUid(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || length != sizeof cred) return std::nullopt;
  return cred.uid;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The folder must be ours and closed to everyone else; a folder of ours left open is closed.
void prepareFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) fail(Code::system, errnoText("cannot create the instance folder"));
  Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) fail(Code::unsafeFolder, errnoText("the instance folder is not a plain folder"));
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0) fail(Code::system, errnoText("cannot inspect the instance folder"));
  if (st.st_uid != ::geteuid()) fail(Code::unsafeFolder, "the instance folder belongs to another user");
  if ((st.st_mode & 077) != 0 && ::fchmod(dir.get(), 0700) != 0) {
    fail(Code::unsafeFolder, errnoText("cannot restrict the instance folder"));
  }
}

}  // namespace

std::string InstanceChannel::runtimeFolder(const std::string& folderName) {
  if (folderName.empty() || folderName == "." || folderName == ".." || folderName.find('/') != std::string::npos) {
    fail(Code::unsafeFolder, "the instance folder name must be one path component");
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') fail(Code::noRuntimeDirectory, "XDG_RUNTIME_DIR is not set to an absolute path");
  std::string root(runtime);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root + "/" + folderName;
}

bool InstanceChannel::isAcceptedURL(std::string_view url, std::string_view scheme, const std::vector<std::string>& hosts) {
  if (url.size() > maxURLBytes || scheme.empty()) return false;
  if (!std::all_of(url.begin(), url.end(), [](char c) { return c > 0x20 && c < 0x7f; })) return false;
  if (url.substr(0, scheme.size()) != scheme) return false;
  std::string_view rest = url.substr(scheme.size());
  if (rest.substr(0, 3) != "://") return false;
  rest.remove_prefix(3);
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

InstanceChannel::InstanceChannel(std::string folder, std::string scheme, std::vector<std::string> hosts,
                                 Handler handler, RefusalHandler onRefused)
    : folder_(std::move(folder)),
      scheme_(std::move(scheme)),
      hosts_(std::move(hosts)),
      handler_(std::move(handler)),
      onRefused_(std::move(onRefused)),
      socketPath_(folder_ + "/" + socketName) {
  sockaddr_un address{};
  if (!fillAddress(socketPath_, address)) fail(Code::pathTooLong, "the instance socket path is too long");
  prepareFolder(folder_);

  // The lock, not the socket, says who listens: a socket left by a crashed instance is stale
  // once its lock is free, and two starting instances cannot both remove and bind.
  Fd lock(::open((folder_ + "/instance.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (lock.get() < 0) fail(Code::system, errnoText("cannot open the instance lock"));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) fail(Code::alreadyRunning, "another instance is already listening");
    fail(Code::system, errnoText("cannot take the instance lock"));
  }
  if (::unlink(socketPath_.c_str()) != 0 && errno != ENOENT) fail(Code::system, errnoText("cannot remove the old socket"));

  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) fail(Code::system, errnoText("socket"));
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail(Code::system, errnoText("cannot bind the instance socket"));
  }
  if (::chmod(socketPath_.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0) {
    const std::string text = errnoText("cannot listen on the instance socket");
    ::unlink(socketPath_.c_str());
    fail(Code::system, text);
  }
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) {
    ::unlink(socketPath_.c_str());
    fail(Code::system, errnoText("eventfd"));
  }
  lockFd_ = lock.release();
  listenFd_ = listener.release();
  wakeFd_ = wake.release();
  thread_ = std::jthread([this](std::stop_token stop) { run(stop); });
}

InstanceChannel::~InstanceChannel() {
  thread_.request_stop();
  const std::uint64_t one = 1;
  while (::write(wakeFd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
  if (thread_.joinable()) thread_.join();
  ::unlink(socketPath_.c_str());  // while the lock is still held: never another instance's socket
  ::close(listenFd_);
  ::close(wakeFd_);
  ::close(lockFd_);
}

void InstanceChannel::run(std::stop_token stop) {
  pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  while (!stop.stop_requested()) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      refuse(errnoText("the instance channel stopped"));
      return;
    }
    if (stop.stop_requested()) return;
    if (!(fds[0].revents & POLLIN)) continue;
    Fd connection(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) continue;  // the peer went away before we took it
    serve(connection.get());
  }
}

void InstanceChannel::refuse(const std::string& reason) {
  if (!onRefused_) return;
  try {
    onRefused_(reason);
  } catch (...) {  // a failing logger must not end the channel
  }
}

void InstanceChannel::serve(int connection) {
  const auto uid = peerUid(connection);
  if (!uid || *uid != ::geteuid()) {
    refuse(uid ? "a process of uid " + std::to_string(*uid) + " was refused" : "a peer without credentials was refused");
    return;  // no answer and nothing read
  }
  setTimeouts(connection);
  std::string url;
  char chunk[4096];
  while (url.size() <= maxURLBytes) {
    const std::size_t want = std::min(sizeof chunk, maxURLBytes + 1 - url.size());
    const ssize_t n = ::recv(connection, chunk, want, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      refuse(errnoText("reading a hand-over failed"));
      return;
    }
    if (n == 0) break;
    url.append(chunk, static_cast<std::size_t>(n));
  }
  if (url.size() > maxURLBytes) {
    writeAll(connection, "ERR the URL is longer than 8192 bytes\n");
    refuse("a URL longer than 8192 bytes was refused");
    return;
  }
  if (!isAcceptedURL(url, scheme_, hosts_)) {
    writeAll(connection, "ERR not a URL this program handles\n");
    refuse("a URL of another scheme or host was refused");
    return;
  }
  // Taken before the answer: a sender told "OK" knows the instance holds the URL.
  try {
    handler_(url);
  } catch (...) {
    writeAll(connection, "ERR the running instance could not take the URL\n");
    refuse("the URL handler failed");
    return;
  }
  writeAll(connection, "OK\n");
}

HandOverResult InstanceChannel::send(const std::string& folder, const std::string& url) {
  using Case = HandOverResult::Case;
  if (url.size() > maxURLBytes) return {Case::refused, "the URL is longer than 8192 bytes"};
  sockaddr_un address{};
  if (!fillAddress(folder + "/" + socketName, address)) return {Case::failed, "the instance socket path is too long"};
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return {Case::failed, errnoText("socket")};
  setTimeouts(fd.get());  // also bounds a connect to a listener whose backlog is full
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno == ENOENT || errno == ECONNREFUSED) return {Case::noListener, "no running instance is listening"};
    if (errno == EAGAIN) return {Case::failed, "the running instance does not accept connections"};
    return {Case::failed, errnoText("cannot reach the running instance")};
  }
  const auto uid = peerUid(fd.get());
  if (!uid || *uid != ::geteuid()) return {Case::failed, "the listening process belongs to another user"};
  if (!writeAll(fd.get(), url) || ::shutdown(fd.get(), SHUT_WR) != 0) {
    if (errno == EPIPE || errno == ECONNRESET) return {Case::refused, "the running instance closed the connection"};
    return {Case::failed, errnoText("cannot send the URL")};
  }
  std::string answer;
  char chunk[256];
  while (answer.size() < 1024) {
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ECONNRESET) break;
      return {Case::failed, errnoText("no answer from the running instance")};
    }
    if (n == 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  if (const auto end = answer.find('\n'); end != std::string::npos) answer.resize(end);
  if (answer == "OK") return {Case::delivered, {}};
  if (answer.rfind("ERR ", 0) == 0) return {Case::refused, answer.substr(4)};
  return {Case::refused, "the running instance closed the connection without an answer"};
}

}  // namespace ob::platform
