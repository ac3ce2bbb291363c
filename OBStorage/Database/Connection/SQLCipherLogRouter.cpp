#include "OBStorage/Database/Connection/SQLCipherLogRouter.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <thread>

#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Logging/AppLogger.h"

namespace ob {

namespace {

const CustomLogCategory& cipherCategory() {
  static const NeverDestroyed<CustomLogCategory> c("com.ombrix.storage", "SQLCipher");
  return c.get();
}

void forwardLines(int master) {
  std::string pending;
  char buffer[1024];
  for (;;) {
    ssize_t n = ::read(master, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = pending.find_first_of("\r\n")) != std::string::npos) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (!line.empty()) OB_LOG_WARNING(cipherCategory(), line);
    }
  }
}

// The path of a raw-mode pseudo-terminal whose master end a detached thread drains, or
// empty when none can be opened.
std::string openRelay() {
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return {};
  char name[128];
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof(name)) != 0) {
    ::close(master);
    return {};
  }
  // Kept open for the process's life so the master never sees the far end hang up.
  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) {
    ::close(master);
    return {};
  }
  termios mode{};
  if (::tcgetattr(slave, &mode) == 0) {
    ::cfmakeraw(&mode);
    ::tcsetattr(slave, TCSANOW, &mode);
  }
  std::thread(forwardLines, master).detach();
  return name;
}

}  // namespace

void SQLCipherLogRouter::install(sqlite3* db) noexcept {
  static std::once_flag once;
  std::call_once(once, [db] {
    const std::string relay = openRelay();
    // Only the pseudo-terminal's path (letters, digits, slashes) reaches the statement.
    const std::string target = relay.empty() ? "PRAGMA cipher_log = device;" : "PRAGMA cipher_log = '" + relay + "';";
    sqlite3_exec(db, target.c_str(), nullptr, nullptr, nullptr);
    sqlite3_exec(db, "PRAGMA cipher_log_level = WARN;", nullptr, nullptr, nullptr);
  });
}

}  // namespace ob
