// ombrix-engine-host HOME: runs the simulated device's sync engine beside its mount.
//
// Each force-sync notice the application leaves for the extension side of this device's
// group container runs one push and the pulls that follow (with the downloads of waiting
// files), then tells the extension daemon that the slot's rows changed
// ("metadata_sync_completed"), so its mount shows what arrived. Notices that come while a
// sync runs are folded into one more sync. Started (detached, inside the device's Secret
// Service session) by the device program's "host" request; writes "engine-host.ready" in
// HOME once it watches, one line a sync on standard output, and runs until it is stopped.
#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>

#include "OBCore/Logging/AppLogger.h"
#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"
#include "OBSecurity/Support/SecurityEnvironment.h"
#include "Platform/Container/GroupContainer.h"
#include "Platform/Logging/UnifiedLog.h"
#include "tests/device/MountRequests.h"
#include "tests/device/SyncDevice.h"
#include "tests/support/ForceSyncWatch.h"

int main(int argc, char** argv) {
  using namespace ob;
  ::signal(SIGPIPE, SIG_IGN);
  for (int sig : {SIGSEGV, SIGABRT, SIGBUS}) {
    ::signal(sig, [](int n) {
      void* frames[64];
      const int count = ::backtrace(frames, 64);
      ::dprintf(STDERR_FILENO, "engine host: signal %d\n", n);
      ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
      ::_exit(128 + n);
    });
  }
  if (argc != 2) {
    std::cerr << "usage: ombrix-engine-host HOME\n";
    return 2;
  }
  // The same keychain identity as the device program, whose secrets the engine uses.
  security::SecurityEnvironment::setBundleIdentifierProvider([] { return std::string("com.ombrix.sync-device"); });
  security::SecurityEnvironment::setAppGroupIdentifierProvider([] { return std::string("group.com.ombrix"); });
  if (std::getenv("OB_DEVICE_VERBOSE")) {
    Log().setEnableLogger(true);
    Log().replaceSinks(std::make_shared<platform::RecordingUnifiedLog>(),
                       [](std::string_view text, LogLevel) { std::cerr << text << '\n'; });
  } else {
    Log().setEnableLogger(false);
  }
  const std::filesystem::path home = argv[1];
  std::filesystem::path folder;
  std::string vaultName;
  // One device for the life of the process: the engine's background work still posts to it
  // after a cycle, and the process ends only by a signal.
  testing::device::SyncDevice* device = nullptr;
  try {
    folder = testing::device::deviceNotificationsFolder();
    device = new testing::device::SyncDevice(home);
    vaultName = device->mountKeys().vaultName;
  } catch (const std::exception& e) {
    std::cerr << "engine host: " << e.what() << std::endl;
    return 1;
  }
  auto app = OBSharedNotificationManager::make("com.ombrix.desktop", [container = folder.parent_path()] {
    return std::optional<std::filesystem::path>(container);
  });

  std::mutex lock;
  std::condition_variable wake;
  int requested = 0;
  testing::ForceSyncWatch watch(folder, [&] {
    std::lock_guard g(lock);
    ++requested;
    wake.notify_all();
  });
  std::ofstream(home / "engine-host.ready") << ::getpid() << '\n';

  for (int round = 1;; ++round) {
    {
      std::unique_lock g(lock);
      wake.wait(g, [&] { return requested > 0; });
      requested = 0;
    }
    std::cout << "sync " << round << " starts" << std::endl;
    bool pushed = false;
    std::string failure;
    try {
      pushed = device->push();
      device->pull();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    const bool told = app->notifyFileChanged(vaultName, "", "/", "metadata_sync_completed", {}).get();
    std::cout << "sync " << round << ": push " << (pushed ? "ok" : "failed") << (failure.empty() ? "" : ", " + failure)
              << (told ? "" : ", mount not told") << std::endl;
  }
}
