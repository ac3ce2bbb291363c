#pragma once
// Starts ombrix-devserver for a GoogleTest: on 127.0.0.1 at a free port, with its data in a
// temporary folder of its own, and stops it (SIGTERM, then SIGKILL) by its own pid only.
// The program is found through OB_DEVSERVER_PATH (set by CMake for the devserver's tests)
// or the environment variable OMBRIX_DEVSERVER.
#include <fcntl.h>
#include <signal.h>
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
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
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

}  // namespace ob::devserver::testing
