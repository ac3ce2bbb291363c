#pragma once
// Two (or more) simulated devices of one user against one local development service. Each
// device is an `ombrix-sync-device serve` process inside its own Secret Service session
// (scripts/with-secret-service.sh) with its own OMBRIX_HOME; requests go one JSON line at a
// time, and each runs in a fresh child of that process, so a request killed at a checkpoint
// is a crash of the device's program and the next request a restart.
//
// `TwoDeviceRig` signs both devices in as one user, lets the first create and register a
// vault and hands its key material to the second through the service's key exchange.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "devserver/testing/DevServerProcess.h"
#include "devserver/tests/TestClient.h"

extern char** environ;

namespace ob::testing::twodevice {

using json = nlohmann::json;
namespace fs = std::filesystem;

/// A fresh folder under the test's OMBRIX_HOME (else the temporary folder), removed at the end.
class DeviceFolder {
 public:
  explicit DeviceFolder(const std::string& name) {
    const char* home = std::getenv("OMBRIX_HOME");
    const fs::path base = home ? fs::path(home) : fs::temp_directory_path();
    fs::create_directories(base);
    std::string pattern = (base / ("device-" + name + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot create a device folder");
    path_ = pattern;
  }
  ~DeviceFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

class DeviceProcess {
 public:
  DeviceProcess(const std::string& name, const fs::path& home) : name_(name), home_(home) {
    fs::create_directories(home / "home");
    const std::string script = std::string(OB_SOURCE_DIR) + "/scripts/with-secret-service.sh";
    std::vector<std::string> args{"bash", script, OB_SYNC_DEVICE_PATH, "serve", (home / "device").string()};
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string kv(*e);
      const auto eq = kv.find('=');
      if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // The device's own places; nothing it writes lands beside the other device's.
    env["OMBRIX_HOME"] = (home / "device").string();
    env["HOME"] = (home / "home").string();
    env["XDG_CONFIG_HOME"] = (home / "home" / "config").string();
    env["XDG_CACHE_HOME"] = (home / "home" / "cache").string();
    // The keyring daemon's sockets too: two devices never share one, and a short path keeps
    // them within the socket name limit however deep the build folder is.
    runtime_ = std::make_unique<RuntimeFolder>();
    env["XDG_RUNTIME_DIR"] = runtime_->path.string();
    env["OB_DEVICE_VERBOSE"] = "1";  // every log line into device.log, for the log checks
    env.erase("XDG_DATA_HOME");
    env.erase("OB_INSIDE_SECRET_SESSION");
    env.erase("DBUS_SESSION_BUS_ADDRESS");
    std::vector<std::string> envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const std::string log = (home / "device.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);  // its own group: stopped as a whole
    posix_spawnattr_setpgroup(&attributes, 0);
    const int rc = ::posix_spawnp(&pid_, "bash", &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      ::close(in[1]);
      ::close(out[0]);
      throw std::runtime_error("cannot start the device program");
    }
    input_ = ::fdopen(in[1], "w");
    output_ = ::fdopen(out[0], "r");
    const auto ready = readLine();
    if (!ready || ready->find("ready") == std::string::npos) {
      const auto log = logText();
      std::fclose(input_);
      std::fclose(output_);
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      throw std::runtime_error("device " + name + " did not start: " + log);
    }
  }

  ~DeviceProcess() {
    if (input_) std::fclose(input_);
    if (output_) std::fclose(output_);
    if (pid_ > 0) {
      // Closing its input ends the device; its group goes after a grace period.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      int status = 0;
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(-pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  DeviceProcess(const DeviceProcess&) = delete;
  DeviceProcess& operator=(const DeviceProcess&) = delete;

  /// The device's answer: {"exit", "killed", "result"} or with "error".
  json send(const json& request) {
    const std::string line = request.dump() + "\n";
    if (std::fputs(line.c_str(), input_) < 0 || std::fflush(input_) != 0) throw std::runtime_error("device gone");
    const auto answer = readLine();
    if (!answer) throw std::runtime_error("device " + name_ + " ended: " + logText());
    return json::parse(*answer);
  }
  /// The result of a request that must succeed (a test failure otherwise).
  json ok(const json& request) {
    const auto answer = send(request);
    EXPECT_FALSE(answer.contains("error")) << name_ << " " << request.dump() << ": " << answer.dump() << "\n"
                                           << logText();
    EXPECT_EQ(answer.value("exit", -1), 0) << name_ << " " << request.dump() << ": " << answer.dump();
    return answer.value("result", json::object());
  }

  /// The end of the device's log, for failure messages.
  std::string logText() const {
    const auto text = fullLog();
    return text.size() > 6000 ? text.substr(text.size() - 6000) : text;
  }
  /// Everything the device's programs logged so far.
  std::string fullLog() const {
    std::FILE* f = std::fopen((home_ / "device.log").c_str(), "r");
    if (!f) return {};
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
  }

  const fs::path& home() const { return home_; }

 private:
  // One answer line; none when the device ended or stayed silent for two minutes (then it is
  // stopped, so a hung device fails its test instead of the whole run).
  std::optional<std::string> readLine() {
    std::string line;
    for (;;) {
      while (pending_.empty()) {
        pollfd ready{::fileno(output_), POLLIN, 0};
        const int n = ::poll(&ready, 1, 120'000);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          ::kill(-pid_, SIGKILL);
          return std::nullopt;
        }
        char buffer[4096];
        const ssize_t got = ::read(ready.fd, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;
        pending_.append(buffer, static_cast<std::size_t>(got));
      }
      const auto end = pending_.find('\n');
      if (end == std::string::npos) {
        line += pending_;
        pending_.clear();
        continue;
      }
      line += pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
  }
  std::string pending_;

  std::string name_;
  fs::path home_;
  // Removed with the device, also when its start fails.
  struct RuntimeFolder {
    fs::path path;
    RuntimeFolder() {
      char pattern[] = "/tmp/ob-device-run-XXXXXX";
      if (!::mkdtemp(pattern)) throw std::runtime_error("cannot create a runtime folder");
      path = pattern;
    }
    ~RuntimeFolder() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  std::unique_ptr<RuntimeFolder> runtime_;
  pid_t pid_ = -1;
  std::FILE* input_ = nullptr;
  std::FILE* output_ = nullptr;
};

/// One service, one user, device A holding a new vault and device B given its keys.
struct TwoDeviceRig {
  devserver::testing::DevServerProcess server{{"--auto-sign-in", "--dev-admin"}};
  DeviceFolder folderA{"a"}, folderB{"b"};
  DeviceProcess a{"A", folderA.path()}, b{"B", folderB.path()};

  TwoDeviceRig() {
    const std::string email = "alice@example.test";
    a.ok({{"cmd", "sign-in"}, {"base_url", server.baseUrl()}, {"email", email}, {"device_id", "device-a"}});
    b.ok({{"cmd", "sign-in"}, {"base_url", server.baseUrl()}, {"email", email}, {"device_id", "device-b"}});
    a.ok({{"cmd", "create-vault"}, {"name", "Docs"}});
    b.ok({{"cmd", "request-vault"}});
    EXPECT_EQ(a.ok({{"cmd", "send-vault"}}).value("sent", 0), 1);
    b.ok({{"cmd", "receive-vault"}});
  }
};

/// Adds a fault rule to the service (see devserver/Server/Faults.h).
inline void addFault(const devserver::testing::DevServerProcess& server, const json& rule) {
  const auto answer = devserver::test::http("POST", server.baseUrl() + "/_dev/faults", rule.dump(),
                                            {"Content-Type: application/json"});
  EXPECT_EQ(answer.status, 200) << answer.body;
}

/// The items of a dump below `folder` ("folder/..."), keyed by path: type and content hash.
inline std::map<std::string, std::pair<std::string, std::string>> itemsBelow(const json& dump, const std::string& folder) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  for (const auto& item : dump["items"]) {
    const std::string path = item["path"];
    if (path != folder && path.rfind(folder + "/", 0) != 0) continue;
    out[path] = {item["type"], item.value("sha256", std::string())};
  }
  return out;
}

inline std::optional<json> itemAt(const json& dump, const std::string& path) {
  for (const auto& item : dump["items"]) {
    if (item["path"] == path) return item;
  }
  return std::nullopt;
}

}  // namespace ob::testing::twodevice
