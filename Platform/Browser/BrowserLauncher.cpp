#include "Platform/Browser/BrowserLauncher.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace ob::platform {

BrowserLauncher& BrowserLauncher::shared() {
  static XdgBrowserLauncher launcher;
  return launcher;
}

bool XdgBrowserLauncher::open(const std::string& url) { return spawn(url, false) >= 0; }

int XdgBrowserLauncher::openAndWait(const std::string& url) { return spawn(url, true); }

int XdgBrowserLauncher::spawn(const std::string& url, bool wait) {
  std::string program = program_;
  std::string argument = url;
  char* argv[] = {program.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return -1;
  // Descriptors above stderr are closed in the child: the system's own files are opened
  // close-on-exec, and this also covers any a library opened without it.
  const long maxFd = ::sysconf(_SC_OPEN_MAX);
  for (int fd = 3; fd < (maxFd > 0 && maxFd < 4096 ? maxFd : 4096); ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) posix_spawn_file_actions_addclose(&actions, fd);
  }
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  if (wait) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return 0;
}

}  // namespace ob::platform
