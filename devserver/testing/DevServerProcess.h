#pragma once
// Starts ombrix-devserver for a GoogleTest: on 127.0.0.1 at a free port, with its data in a
// temporary folder of its own, and stops it (SIGTERM, then SIGKILL) by its own pid only.
// The program is found through OB_DEVSERVER_PATH (set by CMake for the devserver's tests)
// or the environment variable OMBRIX_DEVSERVER.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ob::devserver::testing {

class DevServerProcess {
 public:
  explicit DevServerProcess(std::vector<std::string> extraArgs = {}, std::string dataDir = {}) {
    char pattern[] = "/tmp/ombrix-devserver-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) throw std::runtime_error("cannot create a temporary folder");
    workDir_ = made;
    dataDir_ = dataDir.empty() ? workDir_ + "/data" : dataDir;
    const std::string readyFile = workDir_ + "/ready";
    std::vector<std::string> args{programPath(), "--listen", "127.0.0.1", "--port", "0",
                                  "--data", dataDir_, "--ready-file", readyFile, "--quiet"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      // A test that dies without its destructors must not leave a service behind, holding
      // ctest's output pipe open.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Waits for the process to report its address, not for time: the loop ends as soon as
    // the ready file appears or the process exits; the deadline only bounds a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(readyFile);
      if (in && std::getline(in, baseUrl_) && !baseUrl_.empty()) return;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        cleanup();
        throw std::runtime_error("ombrix-devserver exited before it was ready");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    stop();
    cleanup();
    throw std::runtime_error("ombrix-devserver did not become ready");
  }

  ~DevServerProcess() {
    stop();
    cleanup();
  }

  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  const std::string& baseUrl() const { return baseUrl_; }
  const std::string& dataDir() const { return dataDir_; }
  pid_t pid() const { return pid_; }
  bool running() const {
    if (pid_ <= 0) return false;
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }

  // Ends the process: SIGTERM, and SIGKILL if it has not exited within five seconds.
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    pid_ = -1;
  }

  static std::string programPath() {
    if (const char* env = std::getenv("OMBRIX_DEVSERVER"); env && *env) return env;
#ifdef OB_DEVSERVER_PATH
    return OB_DEVSERVER_PATH;
#else
    throw std::runtime_error("set OMBRIX_DEVSERVER to the ombrix-devserver program");
#endif
  }

 private:
  void cleanup() {
    std::error_code ec;
    if (!workDir_.empty()) std::filesystem::remove_all(workDir_, ec);
    workDir_.clear();
  }

  std::string workDir_;
  std::string dataDir_;
  std::string baseUrl_;
  pid_t pid_ = -1;
};

// One simulated device: a child process with its own OMBRIX_HOME (a temporary folder), its own
// Secret Service session (scripts/with-secret-service.sh starts a private bus and keyring for
// it) and the service's base URL in BFF_BASE_URL and SSO_BASE_URL. Two of these against one
// DevServerProcess are two devices; each keeps its own installation identifier in its home
// and has its own machine id in OMBRIX_DEVICE_ID (random, 32 hex digits), so the device ids
// the client derives from it differ too.
class SimulatedDevice {
 public:
  SimulatedDevice(std::string name, std::string baseUrl) : name_(std::move(name)), baseUrl_(std::move(baseUrl)) {
    char pattern[] = "/tmp/ombrix-device-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    if (!made) throw std::runtime_error("cannot create a temporary folder");
    home_ = made;
    std::ifstream random("/dev/urandom", std::ios::binary);
    unsigned char bytes[16];
    if (!random.read(reinterpret_cast<char*>(bytes), sizeof bytes)) throw std::runtime_error("cannot read /dev/urandom");
    bytes[0] |= 1;  // never all zeros, which counts as no machine id
    static constexpr char kHex[] = "0123456789abcdef";
    for (unsigned char b : bytes) {
      deviceId_.push_back(kHex[b >> 4]);
      deviceId_.push_back(kHex[b & 15]);
    }
  }
  ~SimulatedDevice() {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  const std::string& home() const { return home_; }
  const std::string& name() const { return name_; }
  /// The machine id this device's programs see (OMBRIX_DEVICE_ID).
  const std::string& deviceId() const { return deviceId_; }

  // Runs the program to its end inside the device's environment; returns its exit status
  // (-1 when it did not exit normally) and fills `output` with what it wrote to stdout.
  int run(const std::vector<std::string>& command, std::string* output = nullptr) const {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> args{"/bin/bash", secretServiceScript()};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::dup2(pipeFds[1], STDOUT_FILENO);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      ::setenv("OMBRIX_HOME", home_.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (home_ + "/xdg").c_str(), 1);
      ::setenv("BFF_BASE_URL", baseUrl_.c_str(), 1);
      ::setenv("SSO_BASE_URL", baseUrl_.c_str(), 1);
      ::setenv("OMBRIX_DEVICE_NAME", name_.c_str(), 1);
      ::setenv("OMBRIX_DEVICE_ID", deviceId_.c_str(), 1);
      // A fresh Secret Service session even when the test itself runs inside one.
      ::unsetenv("OB_INSIDE_SECRET_SESSION");
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output) *output = std::move(text);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static std::string secretServiceScript() {
    if (const char* env = std::getenv("OMBRIX_SECRET_SERVICE_SCRIPT"); env && *env) return env;
#ifdef OB_SOURCE_DIR
    return std::string(OB_SOURCE_DIR) + "/scripts/with-secret-service.sh";
#else
    return "scripts/with-secret-service.sh";
#endif
  }

 private:
  std::string name_;
  std::string baseUrl_;
  std::string home_;
  std::string deviceId_;
};

}  // namespace ob::devserver::testing
