#include <gtest/gtest.h>

#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Instance/InstanceChannel.h"

namespace ob::platform {
namespace {

using Case = HandOverResult::Case;
using Code = InstanceChannelError::Code;
namespace fs = std::filesystem;

const std::vector<std::string> kHosts{"auth", "step-up"};

// A private XDG_RUNTIME_DIR under /tmp (short socket paths, reachable by another uid when a
// test opens it up), restored afterwards.
class RuntimeDir {
 public:
  RuntimeDir() {
    char pattern[] = "/tmp/ob-run-XXXXXX";
    path_ = ::mkdtemp(pattern);
    if (const char* old = std::getenv("XDG_RUNTIME_DIR")) old_ = old;
    ::setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~RuntimeDir() {
    if (old_) {
      ::setenv("XDG_RUNTIME_DIR", old_->c_str(), 1);
    } else {
      ::unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<std::string> old_;
};

// What the listener's thread reported, waited for by event, never by time.
struct Received {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> urls, refusals;

  InstanceChannel::Handler handler() {
    return [this](const std::string& url) { add(urls, url); };
  }
  InstanceChannel::RefusalHandler onRefused() {
    return [this](const std::string& reason) { add(refusals, reason); };
  }
  void add(std::vector<std::string>& to, const std::string& s) {
    std::lock_guard g(lock);
    to.push_back(s);
    changed.notify_all();
  }
  bool waitForRefusals(std::size_t n) {
    std::unique_lock l(lock);
    return changed.wait_for(l, std::chrono::seconds(30), [&] { return refusals.size() >= n; });
  }
};

struct Fixture {
  RuntimeDir runtime;
  std::string folder = InstanceChannel::runtimeFolder("ombrix-test");
  Received received;
  std::unique_ptr<InstanceChannel> listen() {
    return std::make_unique<InstanceChannel>(folder, "ombrix", kHosts, received.handler(), received.onRefused());
  }
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Writes raw bytes as a misbehaving sender would, and reads the whole answer.
std::string rawExchange(const std::string& socketPath, const std::string& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strcpy(a.sun_path, socketPath.c_str());
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char buf[256];
  ssize_t n;
  while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) answer.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

TEST(InstanceChannel, HandsOneURLToTheListenerInAPrivateFolder) {
  Fixture f;
  auto channel = f.listen();
  EXPECT_EQ(modeOf(f.folder), 0700u);
  EXPECT_EQ(modeOf(channel->socketPath()), 0600u);
  EXPECT_EQ(fs::status(channel->socketPath()).type(), fs::file_type::socket);
  EXPECT_EQ(channel->socketPath(), f.runtime.path() + "/ombrix-test/instance.sock");

  const std::string longest = "ombrix://step-up?state=" + std::string(InstanceChannel::maxURLBytes - 23, 'a');
  ASSERT_EQ(longest.size(), InstanceChannel::maxURLBytes);
  const std::vector<std::string> urls{"ombrix://auth?code=a%20b&state=s;$(x)'\"", "ombrix://step-up", longest};
  for (const auto& url : urls) {
    const auto r = InstanceChannel::send(f.folder, url);
    EXPECT_EQ(r.value, Case::delivered) << r.detail;
  }
  {
    std::lock_guard g(f.received.lock);  // the handler has run by the time the sender is answered
    EXPECT_EQ(f.received.urls, urls);
  }
  channel.reset();
  EXPECT_TRUE(f.received.refusals.empty());
  EXPECT_FALSE(fs::exists(f.folder + "/instance.sock"));
}

TEST(InstanceChannel, RefusesURLsOfAnotherSchemeOrHost) {
  Fixture f;
  auto channel = f.listen();
  const std::vector<std::string> refused{
      "https://auth?code=1",  "OMBRIX://auth?code=1",   "ombrix:auth?code=1",      "ombrix://authx?code=1",
      "ombrix://auth.example", "ombrix://user@auth?x=1", "ombrix://auth:443?x=1",   "ombrix://exportData?x=1",
      "ombrix://",             "",                        "ombrix://auth?a=b c",     "ombrix://auth?a=b\nc",
      "ombrix://auth?\x7f",    "ombrix://auth?\xc3\xa9", std::string("ombrix://auth?\0", 15), "ombrixx://auth",
  };
  for (std::size_t i = 0; i < refused.size(); ++i) {
    SCOPED_TRACE(i);
    const auto r = InstanceChannel::send(f.folder, refused[i]);
    EXPECT_EQ(r.value, Case::refused);
    EXPECT_EQ(r.detail, "not a URL this program handles");
    EXPECT_FALSE(InstanceChannel::isAcceptedURL(refused[i], "ombrix", kHosts));
  }
  ASSERT_TRUE(f.received.waitForRefusals(refused.size()));
  channel.reset();
  EXPECT_TRUE(f.received.urls.empty());
  EXPECT_FALSE(InstanceChannel::isAcceptedURL("ombrix://auth", "", kHosts));
  for (const auto* ok : {"ombrix://auth", "ombrix://auth/", "ombrix://auth#x", "ombrix://step-up?state=a&code=b"}) {
    EXPECT_TRUE(InstanceChannel::isAcceptedURL(ok, "ombrix", kHosts)) << ok;
  }
}

TEST(InstanceChannel, RefusesAURLLongerThan8KiB) {
  Fixture f;
  auto channel = f.listen();
  const std::string oversize = "ombrix://auth?state=" + std::string(InstanceChannel::maxURLBytes, 'a');
  // The sender refuses it without connecting...
  const auto local = InstanceChannel::send(f.folder, oversize);
  EXPECT_EQ(local.value, Case::refused);
  EXPECT_EQ(local.detail, "the URL is longer than 8192 bytes");
  // ...and the listener refuses it from a sender that does not.
  EXPECT_EQ(rawExchange(channel->socketPath(), oversize.substr(0, InstanceChannel::maxURLBytes + 1)),
            "ERR the URL is longer than 8192 bytes\n");
  ASSERT_TRUE(f.received.waitForRefusals(1));
  channel.reset();
  EXPECT_TRUE(f.received.urls.empty());
  EXPECT_EQ(f.received.refusals, std::vector<std::string>{"a URL longer than 8192 bytes was refused"});
}

TEST(InstanceChannel, WithoutAListenerTheSenderIsToldSo) {
  Fixture f;
  EXPECT_EQ(InstanceChannel::send(f.folder, "ombrix://auth?code=1").value, Case::noListener);  // no folder
  { auto channel = f.listen(); }
  EXPECT_EQ(InstanceChannel::send(f.folder, "ombrix://auth?code=1").value, Case::noListener);  // folder, no socket
  // A socket left behind by an instance that died answers nobody.
  {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, (f.folder + "/instance.sock").c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  EXPECT_EQ(InstanceChannel::send(f.folder, "ombrix://auth?code=1").value, Case::noListener);
  // The next instance takes the place of the dead one.
  auto channel = f.listen();
  EXPECT_EQ(InstanceChannel::send(f.folder, "ombrix://auth?code=1").value, Case::delivered);
}

TEST(InstanceChannel, OneListenerAtATimeInItsOwnTightenedFolder) {
  Fixture f;
  ASSERT_EQ(::mkdir(f.folder.c_str(), 0755), 0);
  auto channel = f.listen();
  EXPECT_EQ(modeOf(f.folder), 0700u);  // a folder of ours left open is closed
  try {
    f.listen();
    ADD_FAILURE() << "a second listener started";
  } catch (const InstanceChannelError& e) {
    EXPECT_EQ(e.code(), Code::alreadyRunning);
  }
  EXPECT_EQ(InstanceChannel::send(f.folder, "ombrix://auth?x=1").value, Case::delivered);  // the first still listens
}

TEST(InstanceChannel, RefusesUnsafeFoldersAndAMissingRuntimeDirectory) {
  Fixture f;
  const std::string target = f.runtime.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(target.c_str(), 0700), 0);
  ASSERT_EQ(::symlink(target.c_str(), f.folder.c_str()), 0);
  try {
    f.listen();
    ADD_FAILURE() << "listened through a symbolic link";
  } catch (const InstanceChannelError& e) {
    EXPECT_EQ(e.code(), Code::unsafeFolder);
  }
  for (const auto* bad : {"", ".", "..", "a/b"}) {
    EXPECT_THROW(InstanceChannel::runtimeFolder(bad), InstanceChannelError) << bad;
  }
  ::setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_THROW(InstanceChannel::runtimeFolder("ombrix"), InstanceChannelError);
  ::unsetenv("XDG_RUNTIME_DIR");
  try {
    InstanceChannel::runtimeFolder("ombrix");
    ADD_FAILURE();
  } catch (const InstanceChannelError& e) {
    EXPECT_EQ(e.code(), Code::noRuntimeDirectory);
  }
}

// Another user's process: shut out by the folder, and refused by its peer uid even where the
// folder and socket were opened up.
TEST(InstanceChannel, RefusesAPeerOfAnotherUid) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  Fixture f;
  auto channel = f.listen();
  struct stat st {};
  ASSERT_EQ(::stat(f.folder.c_str(), &st), 0);
  if (st.st_uid != 0) GTEST_SKIP() << "needs a root-owned runtime folder";
  ASSERT_EQ(::chmod(f.runtime.path().c_str(), 0711), 0);
  const uid_t nobody = 65534;

  // Runs in the child as `nobody`: 0 when the listener refused, 10 + the step that failed.
  auto attempt = [&](const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, path.c_str());
    const char url[] = "ombrix://auth?code=stolen&state=s";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
          ::setresuid(nobody, nobody, nobody) != 0) {
        ::_exit(11);
      }
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ::_exit(errno == EACCES ? 20 : 12);
      ::send(fd, url, sizeof url - 1, MSG_NOSIGNAL);
      ::shutdown(fd, SHUT_WR);
      char buf[16];
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      ::_exit(n <= 0 ? 0 : 13);  // refused: closed without an answer
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };

  EXPECT_EQ(attempt(channel->socketPath()), 20);  // the 0700 folder keeps it out
  ASSERT_EQ(::chmod(f.folder.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(channel->socketPath().c_str(), 0666), 0);
  EXPECT_EQ(attempt(channel->socketPath()), 0);
  ASSERT_TRUE(f.received.waitForRefusals(1));
  channel.reset();
  EXPECT_TRUE(f.received.urls.empty());
  EXPECT_EQ(f.received.refusals, std::vector<std::string>{"a process of uid 65534 was refused"});
}

}  // namespace
}  // namespace ob::platform
