// ombrix-sync-device: one simulated device for the multi-device tests (never installed).
//
//   ombrix-sync-device serve HOME        reads one JSON request a line on standard input and
//                                        runs each in a child process of its own, answering
//                                        one JSON line: {"exit", "killed", "result", "error"}
//   ombrix-sync-device run HOME REQUEST  runs one request and prints its result
//
// The serving process stays inside the device's Secret Service session (start it under
// scripts/with-secret-service.sh), so a child killed at a checkpoint is like a crash of the
// device's program: its keychain survives and the next request is a fresh start.
//
// Requests: {"cmd": "sign-in", "base_url", "email", "device_id"}, {"cmd": "create-vault",
// "name"}, {"cmd": "request-vault"}, {"cmd": "send-vault"}, {"cmd": "receive-vault"},
// {"cmd": "write", "path", "size", "seed"} (or "text"), {"cmd": "mkdir", "path"},
// {"cmd": "delete", "path"}, {"cmd": "read", "path"}, {"cmd": "push"}, {"cmd": "pull"},
// {"cmd": "dump", "folder" (optional: hash only the files below it)}; for the mount tests
// (MountRequests.h) {"cmd": "mount", "mount_root"}, {"cmd": "host"}.
// "kill_at": a checkpoint name at which the child ends itself with SIGKILL
// the first time it is reached.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "OBCore/Logging/AppLogger.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "Platform/Logging/UnifiedLog.h"
#include "tests/device/MountRequests.h"
#include "tests/device/SyncDevice.h"

extern char** environ;

namespace {

using json = nlohmann::json;
using ob::testing::device::SyncDevice;

constexpr const char* kResultMark = "@@RESULT ";

json runRequest(const std::string& home, const json& request) {
  SyncDevice device(home);
  const std::string killAt = request.value("kill_at", "");
  if (!killAt.empty()) {
    device.setCheckpoint([killAt](std::string_view point) {
      if (point == killAt) ::raise(SIGKILL);
    });
  }
  const std::string cmd = request.value("cmd", "");
  json result = json::object();
  if (cmd == "sign-in") {
    device.signIn(request.at("base_url"), request.at("email"), request.at("device_id"));
  } else if (cmd == "create-vault") {
    device.createVault(request.at("name"));
  } else if (cmd == "request-vault") {
    result["session"] = device.requestVault();
  } else if (cmd == "send-vault") {
    result["sent"] = device.sendVault();
  } else if (cmd == "receive-vault") {
    device.receiveVault();
  } else if (cmd == "write") {
    ob::Bytes content;
    if (request.contains("text")) {
      const std::string text = request["text"];
      content.assign(text.begin(), text.end());
    } else {
      content = ob::testing::device::contentPattern(request.at("size").get<std::size_t>(),
                                                    request.value("seed", std::uint8_t{1}));
    }
    device.write(request.at("path"), content);
    result["sha256"] = ob::testing::device::sha256Hex(content);
  } else if (cmd == "mkdir") {
    device.mkdir(request.at("path"));
  } else if (cmd == "delete") {
    device.remove(request.at("path"));
  } else if (cmd == "read") {
    if (auto bytes = device.read(request.at("path"))) {
      result["sha256"] = ob::testing::device::sha256Hex(*bytes);
      result["size"] = bytes->size();
    }
  } else if (cmd == "push") {
    result["ok"] = device.push();
  } else if (cmd == "pull") {
    device.pull(request.value("rounds", 4));
  } else if (cmd == "dump") {
    result = device.dump(request.contains("folder") ? std::optional<std::string>(request["folder"].get<std::string>())
                                                    : std::nullopt);
  } else if (auto mounted = ob::testing::device::runMountRequest(device, request)) {
    result = *mounted;
  } else {
    throw std::invalid_argument("unknown request " + cmd);
  }
  return result;
}

int run(const std::string& home, const std::string& text) {
  const auto request = json::parse(text, nullptr, false);
  json reply;
  int status = 0;
  try {
    if (!request.is_object()) throw std::invalid_argument("a request is a JSON object");
    reply = runRequest(home, request);
  } catch (const std::exception& e) {
    reply = json{{"error", e.what()}};
    status = 1;
  }
  std::cout << kResultMark << reply.dump() << std::endl;
  std::fflush(nullptr);
  // Leave at once: nothing of the device outlives the request, and background threads of the
  // libraries need not wind down.
  ::_exit(status);
}

// Runs one request in a child and answers its line.
json serveOne(const std::string& self, const std::string& home, const std::string& line) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return json{{"error", "pipe"}};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::string runWord = "run", homeText = home, request = line;
  std::string selfText = self;
  char* argv[] = {selfText.data(), runWord.data(), homeText.data(), request.data(), nullptr};
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned != 0) {
    ::close(out[0]);
    return json{{"error", "cannot start a request"}};
  }
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  json reply{{"killed", WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL},
             {"exit", WIFEXITED(status) ? WEXITSTATUS(status) : -1}};
  const auto mark = output.rfind(kResultMark);
  if (mark != std::string::npos) {
    const auto end = output.find('\n', mark);
    auto result = json::parse(output.substr(mark + std::string(kResultMark).size(),
                                            end == std::string::npos ? std::string::npos : end - mark -
                                                                                                std::string(kResultMark).size()),
                              nullptr, false);
    if (result.is_object() && result.contains("error")) {
      reply["error"] = result["error"];
    } else {
      reply["result"] = result;
    }
  }
  return reply;
}

int serve(const std::string& home) {
  const std::string self = "/proc/self/exe";
  char resolved[4096];
  const ssize_t n = ::readlink(self.c_str(), resolved, sizeof resolved - 1);
  const std::string program = n > 0 ? std::string(resolved, static_cast<std::size_t>(n)) : self;
  std::string line;
  std::cout << json{{"ready", true}}.dump() << std::endl;
  while (std::getline(std::cin, line)) {
    if (line.empty()) continue;
    std::cout << serveOne(program, home, line).dump() << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Secrets of the device go to its own Secret Service under a fixed test identity.
  ob::security::SecurityEnvironment::setBundleIdentifierProvider([] { return std::string("com.ombrix.sync-device"); });
  ob::security::SecurityEnvironment::setAppGroupIdentifierProvider([] { return std::string("group.com.ombrix"); });
  if (std::getenv("OB_DEVICE_VERBOSE")) {
    ob::Log().setEnableLogger(true);
    ob::Log().replaceSinks(std::make_shared<ob::platform::RecordingUnifiedLog>(), [](std::string_view text, ob::LogLevel) {
      std::cerr << text << '\n';
    });
  } else {
    ob::Log().setEnableLogger(false);
  }
  if (argc >= 3 && std::string(argv[1]) == "serve") return serve(argv[2]);
  if (argc >= 4 && std::string(argv[1]) == "run") return run(argv[2], argv[3]);
  std::cerr << "usage: ombrix-sync-device serve HOME | run HOME REQUEST\n";
  return 2;
}
