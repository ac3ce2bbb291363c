#pragma once
// Tells its owner that the entries of one directory changed, not what changed.
//
// inotify on the directory for entries closed after writing, moved in or out, deleted, and
// for the directory itself deleted or moved (no IN_CREATE or IN_MODIFY: a file counts once
// it is closed or renamed in, so a scan never meets a half-written one). One reader thread
// waits on the inotify descriptor and an eventfd; each wake drains every pending event and
// makes one `onDirectoryChanged` call, so calls never overlap and a burst gives few calls.
// The thread holds the callback and the descriptors, never the watcher.
//
// `start()` on a missing folder (or a path that is not a folder) never calls back.
// `stop()` waits for a running callback unless called from that callback; it and the
// destructor close each descriptor exactly once. A stopped watcher is not started again.
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

namespace ob {

class OBDirectoryWatcher {
 public:
  OBDirectoryWatcher(std::filesystem::path url, std::function<void()> onDirectoryChanged);
  ~OBDirectoryWatcher();
  OBDirectoryWatcher(const OBDirectoryWatcher&) = delete;
  OBDirectoryWatcher& operator=(const OBDirectoryWatcher&) = delete;

  void start();
  void stop();

  const std::filesystem::path& url() const { return url_; }
  /// -1 before `start()`; negative when the directory could not be watched.
  int descriptor() const { return descriptor_; }

 private:
  struct Reader;
  std::filesystem::path url_;
  std::function<void()> onDirectoryChanged_;
  int descriptor_ = -1;
  bool started_ = false;
  std::shared_ptr<Reader> reader_;
  std::thread thread_;
};

}  // namespace ob
