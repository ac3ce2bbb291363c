#pragma once
// Calls back once for every force-sync notice the application leaves for the extension side
// in a group container's "notifications" folder, by the notice's file name as it arrives.
//
// The extension daemon of the same container takes and removes those files itself, so a
// program that runs beside it (an engine host) cannot wait to read them: it learns of each
// from the inotify event that names it (writers rename the finished file in), which stays
// queued even when the file is gone before it is looked at. Only names of the exact form a
// writer of the application makes count (`SharedNotificationFiles::selectKind`). One reader
// thread; the callback runs on it, never twice at once. Stopped (and joined) on destruction.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

#include "OBCore/SharedNotifications/SharedNotificationRecords.h"

namespace ob::testing {

class ForceSyncWatch {
 public:
  ForceSyncWatch(const std::filesystem::path& notificationsFolder, std::function<void()> onForceSync)
      : onForceSync_(std::move(onForceSync)) {
    std::filesystem::create_directories(notificationsFolder);
    inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (inotify_ < 0 || wake_ < 0 ||
        ::inotify_add_watch(inotify_, notificationsFolder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      close();
      throw std::runtime_error("cannot watch " + notificationsFolder.string());
    }
    thread_ = std::thread([this] { run(); });
  }
  ~ForceSyncWatch() {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    close();
  }
  ForceSyncWatch(const ForceSyncWatch&) = delete;
  ForceSyncWatch& operator=(const ForceSyncWatch&) = delete;

  /// How many notices were seen so far.
  int seen() const { return seen_; }

 private:
  void run() {
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
      pollfd fds[2] = {{inotify_, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents) return;
      for (;;) {
        const auto n = ::read(inotify_, buf, sizeof buf);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
          const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
          if (e->len == 0) continue;
          const std::string name(e->name);
          if (SharedNotificationFiles::selectKind(OBSharedNotificationConstants::Component::fileProvider, name) !=
              SharedNotificationKind::forceSync)
            continue;
          ++seen_;
          onForceSync_();
        }
      }
    }
  }
  void close() {
    if (inotify_ >= 0) ::close(inotify_);
    if (wake_ >= 0) ::close(wake_);
    inotify_ = wake_ = -1;
  }

  std::function<void()> onForceSync_;
  int inotify_ = -1;
  int wake_ = -1;
  std::atomic<int> seen_{0};
  std::thread thread_;
};

}  // namespace ob::testing
