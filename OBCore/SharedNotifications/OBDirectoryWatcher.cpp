#include "OBCore/SharedNotifications/OBDirectoryWatcher.h"

#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace ob {

struct OBDirectoryWatcher::Reader {
  int inotifyFd = -1;
  int wakeFd = -1;
  std::function<void()> callback;
  std::atomic<bool> stopping{false};
  std::atomic<std::thread::id> threadId{};

  ~Reader() {
    if (inotifyFd >= 0) ::close(inotifyFd);
    if (wakeFd >= 0) ::close(wakeFd);
  }

  // Drains every queued event; true when at least one was read.
  bool drain() const {
    alignas(inotify_event) char buf[16 * 1024];
    bool any = false;
    for (;;) {
      const ssize_t n = ::read(inotifyFd, buf, sizeof buf);
      if (n > 0) {
        any = true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return any;  // EAGAIN: nothing more for now
    }
  }

  static void run(std::shared_ptr<Reader> self) {
    self->threadId = std::this_thread::get_id();
    pollfd fds[2] = {{self->inotifyFd, POLLIN, 0}, {self->wakeFd, POLLIN, 0}};
    while (!self->stopping) {
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (self->stopping || (fds[1].revents & POLLIN)) break;
      if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
      if ((fds[0].revents & POLLIN) && self->drain() && !self->stopping) self->callback();
    }
    // The last reference (this thread's or the watcher's) closes the descriptors.
  }
};

OBDirectoryWatcher::OBDirectoryWatcher(std::filesystem::path url, std::function<void()> onDirectoryChanged)
    : url_(std::move(url)), onDirectoryChanged_(std::move(onDirectoryChanged)) {}

OBDirectoryWatcher::~OBDirectoryWatcher() { stop(); }

void OBDirectoryWatcher::start() {
  if (started_) return;  // a watcher is started once
  started_ = true;
  auto reader = std::make_shared<Reader>();
  reader->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  reader->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (reader->inotifyFd < 0 || reader->wakeFd < 0) {
    descriptor_ = -1;
    return;
  }
  descriptor_ = ::inotify_add_watch(reader->inotifyFd, url_.c_str(),
                                    IN_ONLYDIR | IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE | IN_MOVED_FROM |
                                        IN_DELETE_SELF | IN_MOVE_SELF);
  if (descriptor_ < 0) return;  // the reader and its descriptors go with `reader`
  reader->callback = onDirectoryChanged_;
  reader_ = reader;
  thread_ = std::thread(&Reader::run, std::move(reader));
}

void OBDirectoryWatcher::stop() {
  if (!reader_) return;
  auto reader = std::move(reader_);
  reader_.reset();
  reader->stopping = true;
  const uint64_t one = 1;
  ssize_t ignored = ::write(reader->wakeFd, &one, sizeof one);
  (void)ignored;
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // stopped from its own callback: the thread ends after it returns
    } else {
      thread_.join();
    }
  }
}

}  // namespace ob
