#include "OBCore/SharedNotifications/SharedNotificationsRunner.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/SharedNotifications/OBSharedNotificationManager.h"

namespace ob {

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: shared-notifications send vault-state NAME locked|unlocked\n"
               "       shared-notifications send file-change VAULT SLOT PATH TYPE\n"
               "       shared-notifications send finder-menu VAULT SLOT PATH ACTION\n"
               "       shared-notifications send force-sync\n"
               "       shared-notifications listen [--count N] [--vault NAME] [--seconds S]\n");
  return 2;
}

void printLine(const nlohmann::json& j) {
  // Another process wrote these texts: print them as JSON, never raw.
  std::printf("%s\n", j.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

// Prints each delivery; runs on the main queue, which `listen` drains on its own thread.
class PrintingDelegate final : public OBSharedNotificationManagerDelegate {
 public:
  int delivered = 0;
  void notificationManagerVaultStateChanged(OBSharedNotificationManager&, const std::string& vaultName,
                                            bool isUnlocked) override {
    ++delivered;
    printLine({{"event", "vaultState"}, {"vaultName", vaultName}, {"isUnlocked", isUnlocked}});
  }
  void notificationManagerFileChanged(OBSharedNotificationManager&, const std::string& vaultName,
                                      const std::string& slotName, const std::string& filePath,
                                      const std::string& changeType, const NotificationMetadata& metadata) override {
    ++delivered;
    printLine({{"event", "fileChange"},
               {"vaultName", vaultName},
               {"slotName", slotName},
               {"filePath", filePath},
               {"changeType", changeType},
               {"metadata", metadata}});
  }
  void notificationManagerConnectionStateChanged(OBSharedNotificationManager&, bool) override {}
  void notificationManagerFinderMenuContext(OBSharedNotificationManager&,
                                            const FinderContextMenuNotification& n) override {
    ++delivered;
    printLine({{"event", "finderMenu"},
               {"type", std::string(n.type.rawValue())},
               {"vaultName", n.vaultName},
               {"slotName", n.slotName},
               {"path", n.path}});
  }
  void notificationManagerForceSyncRequested(OBSharedNotificationManager&) override {
    ++delivered;
    printLine({{"event", "forceSync"}});
  }
};

int send(const std::vector<std::string>& a) {
  auto& m = OBSharedNotificationManager::shared();
  bool ok = false;
  if (a.size() == 4 && a[1] == "vault-state" && (a[3] == "locked" || a[3] == "unlocked")) {
    ok = (a[3] == "unlocked" ? m.notifyVaultUnlocked(a[2]) : m.notifyVaultLocked(a[2])).get();
  } else if (a.size() == 6 && a[1] == "file-change") {
    ok = m.notifyFileChanged(a[2], a[3], a[4], a[5], {}).get();
  } else if (a.size() == 6 && a[1] == "finder-menu") {
    const auto type = ContextMenuType::fromRaw(a[5]);
    if (!type) return usage();
    const double now =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    m.notifyFinderMenu(FinderContextMenuNotification(*type, "", a[2], a[3], a[4], {}, now)).get();
    ok = true;
  } else if (a.size() == 2 && a[1] == "force-sync") {
    ok = m.notifyForceSync().get();
  } else {
    return usage();
  }
  std::printf("%s\n", ok ? "sent" : "failed");
  return ok ? 0 : 1;
}

int listen(const std::vector<std::string>& a) {
  int count = -1;
  double seconds = 60;
  std::string vault;
  for (std::size_t i = 1; i < a.size(); i += 2) {
    if (i + 1 >= a.size()) return usage();
    if (a[i] == "--count") {
      count = std::stoi(a[i + 1]);
    } else if (a[i] == "--seconds") {
      seconds = std::stod(a[i + 1]);
    } else if (a[i] == "--vault") {
      vault = a[i + 1];
    } else {
      return usage();
    }
  }
  auto main = std::make_shared<ManualMainQueue>();
  MainQueue::install(main);
  main->drain();  // this thread becomes the main thread
  auto& m = OBSharedNotificationManager::shared();
  auto delegate = std::make_shared<PrintingDelegate>();
  if (vault.empty()) {
    m.setGlobalDelegate(delegate);
  } else {
    m.addDelegate(delegate, vault);
  }
  m.start();
  std::printf("ready\n");
  std::fflush(stdout);
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (count < 0 || delegate->delivered < count) {
    main->drain();
    if (std::chrono::steady_clock::now() >= end) return count < 0 ? 0 : 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!vault.empty()) m.removeDelegate(vault);
  return 0;
}

}  // namespace

int runSharedNotifications(const std::vector<std::string>& args) {
  try {
    if (!args.empty() && args[0] == "send") return send(args);
    if (!args.empty() && args[0] == "listen") return listen(args);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "shared-notifications: %s\n", e.what());
    return 2;
  }
  return usage();
}

}  // namespace ob
