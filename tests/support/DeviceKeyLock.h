#pragma once
// The device's wrapping key is one item per user in the Secret Service, with no access group to
// keep test programs apart, and removing it removes it for everyone. Tests that create and delete
// it hold this lock, so parallel test processes do not delete the key under each other.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace ob::testing {

class DeviceKeyLock {
 public:
  DeviceKeyLock() {
    fd_ = ::open("/tmp/ombrix-tests-device-key.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      while (::flock(fd_, LOCK_EX) != 0) {
      }
    }
  }
  ~DeviceKeyLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }
  DeviceKeyLock(const DeviceKeyLock&) = delete;
  DeviceKeyLock& operator=(const DeviceKeyLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace ob::testing
