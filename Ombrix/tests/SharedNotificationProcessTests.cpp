// The application and the extension side of the notification channel as two real processes
// sharing one group container.
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <poll.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

extern char** environ;

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A child program whose standard output is read line by line; stopped by its own pid.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> envText;
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e; ++e) {
      std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) merged[k] = v;
    for (const auto& [k, v] : merged) envText.push_back(k + "=" + v);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::execve(program.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    fd_ = out[0];
  }
  ~Child() {
    stop();
    if (fd_ >= 0) ::close(fd_);
  }
  // The next line, or nothing when none came within `limit`.
  std::optional<std::string> line(std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return l;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buf[4096];
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }
  int wait(std::chrono::milliseconds limit = 10000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
      }
      std::this_thread::sleep_for(5ms);
    }
    stop();
    return -1;
  }
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  std::string buffer_;
};

class SharedNotificationProcesses : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    home_ = fs::path(std::getenv("OMBRIX_HOME") ? std::getenv("OMBRIX_HOME") : "/tmp") /
            ("proc-" + std::to_string(rd()));
    fs::create_directories(home_);
  }
  void TearDown() override { fs::remove_all(home_); }

  std::map<std::string, std::string> hostEnv() const {
    return {{"OMBRIX_HOME", home_.string()}, {"APP_GROUP_ID", "group.test.ombrix"}};
  }
  std::map<std::string, std::string> extensionEnv() const {
    auto e = hostEnv();
    e["CFBundleIdentifier"] = "com.ombrix.desktop.fileprovider";
    return e;
  }
  int send(bool asExtension, std::vector<std::string> args) {
    args.insert(args.begin(), "send");
    if (asExtension) return Child(OB_NOTIFICATION_PEER, args, extensionEnv()).wait();
    args.insert(args.begin(), {"run", "shared-notifications"});
    return Child(OB_OMBRIX_PROGRAM, args, hostEnv()).wait();
  }
  fs::path notifications() const { return home_ / "notifications"; }  // OMBRIX_HOME is the container

  fs::path home_;
};

std::vector<nlohmann::json> readEvents(Child& c, int n) {
  std::vector<nlohmann::json> out;
  while (static_cast<int>(out.size()) < n) {
    auto l = c.line();
    if (!l) break;
    out.push_back(nlohmann::json::parse(*l));
  }
  return out;
}

}  // namespace

TEST_F(SharedNotificationProcesses, EveryKindCrossesAndPlantedFilesAreNeverDelivered) {
  // Written before anybody listens: handed over at the first change after the start.
  ASSERT_EQ(send(false, {"vault-state", "Vault1", "unlocked"}), 0);

  // Files any process of the user could plant.
  const std::string uuid = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  std::ofstream(home_ / "target") << R"({"source":"host_app","vaultName":"Vault1","isUnlocked":true,"timestamp":1})";
  fs::create_symlink(home_ / "target", notifications() / ("host_app_vault_state_" + uuid + ".json"));
  ASSERT_EQ(::mkfifo((notifications() / ("host_app_file_change_" + uuid + ".json")).c_str(), 0600), 0);
  std::ofstream(notifications() / ("host_app_force_sync_" + uuid + ".json"))
      << std::string(1 << 20, ' ') << R"({"source":"host_app","timestamp":1})";
  std::ofstream(notifications() / "host_app_vault_state_0f8fad5b-d9cb-469f-a165-70867728950e.json")
      << R"({"source":"host_app","vaultName":"Vault1","isUnlocked":false,"timestamp":1})";
  std::ofstream(notifications() / ("file_provider_vault_state_" + uuid.substr(0, 35) + "F.json"))
      << R"({"source":"intruder","vaultName":"Vault1","isUnlocked":false,"timestamp":1})";

  Child extension(OB_NOTIFICATION_PEER, {"listen", "--vault", "Vault1", "--count", "3", "--seconds", "60"},
                  extensionEnv());
  Child host(OB_OMBRIX_PROGRAM, {"run", "shared-notifications", "listen", "--count", "3", "--seconds", "60"},
             hostEnv());
  ASSERT_EQ(extension.line(), "ready");
  ASSERT_EQ(host.line(), "ready");

  // To the extension: force sync and a file change (the waiting vault state comes with them).
  ASSERT_EQ(send(false, {"force-sync"}), 0);
  ASSERT_EQ(send(false, {"file-change", "Vault1", "slot", "/docs/a.txt", "modified"}), 0);
  // To the application: vault state, file change and a context-menu action.
  ASSERT_EQ(send(true, {"vault-state", "Vault1", "locked"}), 0);
  ASSERT_EQ(send(true, {"file-change", "Vault1", "slot", "/b.txt", "created"}), 0);
  ASSERT_EQ(send(true, {"finder-menu", "Vault1", "slot", "/b.txt", "shareVault"}), 0);

  const auto toExtension = readEvents(extension, 3);
  const auto toHost = readEvents(host, 3);
  EXPECT_EQ(extension.wait(), 0);
  EXPECT_EQ(host.wait(), 0);
  ASSERT_EQ(toExtension.size(), 3u);
  ASSERT_EQ(toHost.size(), 3u);
  std::multiset<std::string> ext, app;
  for (const auto& e : toExtension) ext.insert(e.dump());
  for (const auto& e : toHost) app.insert(e.dump());
  EXPECT_EQ(ext.count(R"({"event":"vaultState","isUnlocked":true,"vaultName":"Vault1"})"), 1u);
  EXPECT_EQ(ext.count(R"({"event":"forceSync"})"), 1u);
  EXPECT_EQ(ext.count(R"({"changeType":"modified","event":"fileChange","filePath":"/docs/a.txt","metadata":{},)"
                      R"("slotName":"slot","vaultName":"Vault1"})"),
            1u);
  EXPECT_EQ(app.count(R"({"event":"vaultState","isUnlocked":false,"vaultName":"Vault1"})"), 1u);
  EXPECT_EQ(app.count(R"({"event":"finderMenu","path":"/b.txt","slotName":"slot","type":"shareVault","vaultName":"Vault1"})"),
            1u);
  EXPECT_TRUE(fs::exists(home_ / "target"));  // the link's target was never touched

  // A file nobody picks up waits privately in a private folder.
  ASSERT_EQ(send(true, {"force-sync"}), 0);
  struct stat st {};
  ASSERT_EQ(::stat(notifications().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  bool found = false;
  for (const auto& e : fs::directory_iterator(notifications())) {
    if (e.path().filename().string().rfind("file_provider_force_sync_", 0) != 0) continue;
    found = true;
    ASSERT_EQ(::stat(e.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_TRUE(found);
  // The name of the wrong form stays untouched.
  EXPECT_TRUE(fs::exists(notifications() / "host_app_vault_state_0f8fad5b-d9cb-469f-a165-70867728950e.json"));
}
