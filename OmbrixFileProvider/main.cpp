// ombrix-fileprovider --domain ID --mountpoint DIR
// ombrix-fileprovider action share|lockVault|shareVault|unmount PATH
//
// Serves one File Provider domain (one vault slot) as a FUSE mount until it is unmounted,
// told to over its key bridge, or stopped with SIGTERM/SIGINT. One daemon per slot: a second
// one for the same slot stops at once. An identifier that names no readable domain stops the
// program with a clear message and mounts nothing. The "action" form asks the daemon serving
// PATH for one of its context actions (see ActionCommand.h).
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <iostream>
#include <thread>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBCore/Logging/FileLogManager.h"
#include "OBCore/SharedNotifications/OBDirectoryWatcher.h"
#include "OmbrixFileProvider/Bridge/ActionCommand.h"
#include "OmbrixFileProvider/Bridge/FPBridgeServer.h"
#include "OmbrixFileProvider/Core/FileProviderExtension.h"
#include "OmbrixFileProvider/Fuse/ExtensionItemService.h"
#include "OmbrixFileProvider/Fuse/FuseFileSystem.h"
#include "Platform/Bundle/BundleInfo.h"
#include "Platform/Defaults/UserDefaults.h"
#include "Platform/FileProvider/FPBridgeProtocol.h"
#include "Platform/Files/FileUtilities.h"
#include "Platform/Process/ProcessHardening.h"

namespace {

using namespace ob;
using namespace ob::fileprovider;

// The daemon's main queue: notices are delivered on a thread of their own.
class ThreadMainQueue final : public MainQueue {
 public:
  ThreadMainQueue() {
    thread_ = std::jthread([this](std::stop_token stop) {
      for (;;) {
        Task task;
        {
          std::unique_lock lock(lock_);
          changed_.wait(lock, stop, [&] { return !tasks_.empty(); });
          if (tasks_.empty()) return;
          task = std::move(tasks_.front());
          tasks_.pop_front();
        }
        try {
          task();
        } catch (...) {
        }
      }
    });
  }
  void post(Task task) override {
    {
      std::lock_guard lock(lock_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_all();
  }
  bool isMainThread() const override { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  std::mutex lock_;
  std::condition_variable_any changed_;
  std::deque<Task> tasks_;
  std::jthread thread_;
};

// The plain size of a new file's chunks: "FP_CHUNK_SIZE" of the bundle (the environment
// overrides it), 4 KiB to the default size; anything else keeps the default.
std::size_t configuredChunkSize() {
  auto bundle = ob::platform::BundleInfo::main();
  std::optional<std::string> text = bundle ? bundle->string("FP_CHUNK_SIZE") : std::nullopt;
  if (!text) return 0;
  std::size_t value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size()) return 0;
  return value >= 4096 && value <= ob::fileprovider::defaultChunkSize ? value : 0;
}

int fail(int code, const std::string& message) {
  std::cerr << "ombrix-fileprovider: " << message << std::endl;
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  // Before hardening: a daemon checks this program through /proc/<pid>/exe, which a process
  // that is no longer dumpable hides from it.
  if (argc >= 2 && std::strcmp(argv[1], "action") == 0)
    return runActionCommand(std::vector<std::string>(argv + 2, argv + argc));
  ob::platform::hardenProcess();
  std::string domainId, mountpoint;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--domain" && i + 1 < argc)
      domainId = argv[++i];
    else if (a == "--mountpoint" && i + 1 < argc)
      mountpoint = argv[++i];
    else
      return fail(64, "usage: ombrix-fileprovider --domain ID --mountpoint DIR");
  }
  if (domainId.empty() || mountpoint.empty())
    return fail(64, "usage: ombrix-fileprovider --domain ID --mountpoint DIR");

  DomainIdentity identity;
  std::filesystem::path slotDirectory;
  try {
    identity = DomainIdentity::parse(domainId);
    slotDirectory = identity.slotDirectory(SlotDirectoryResolver::live());
    ob::platform::ensureDirectory(slotDirectory, 0700);
  } catch (const std::exception& e) {
    return fail(2, std::string("cannot serve this domain: ") + e.what());
  }

  try {
    ob::FileLogManager::shared().setup(AppConfiguration::appGroupIdentifier());
    ob::FileLogManager::shared().purgeAllLogsIfNeeded(AppConfiguration::appGroupIdentifier());
  } catch (const std::exception&) {
    // Logs go to the journal alone.
  }

  // One daemon per slot.
  const auto lockPath = slotDirectory / ".fileprovider.lock";
  const int lockFd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd < 0 || ::flock(lockFd, LOCK_EX | LOCK_NB) != 0)
    return fail(3, "another ombrix-fileprovider already serves this slot");

  ob::MainQueue::install(std::make_shared<ThreadMainQueue>());

  FuseFileSystem fs;
  ExtensionEnvironment env;
  env.signal = [&fs](const std::vector<std::string>& containers) { fs.signal(containers); };
  env.keysCleared = [&fs] { fs.keysCleared(); };
  env.chunkSize = configuredChunkSize();
  try {
    env.notifications = std::shared_ptr<OBSharedNotificationManager>(&OBSharedNotificationManager::shared(),
                                                                     [](OBSharedNotificationManager*) {});
  } catch (const std::exception&) {
  }
  auto extension = FileProviderExtension::create(identity, slotDirectory, env);
  fs.attach(extension, std::make_shared<ExtensionItemService>(extension));

  FPBridgeServer::Options options;
  try {
    options.socketPath = ob::platform::bridgeSocketPath(domainId);
  } catch (const std::exception& e) {
    return fail(5, e.what());
  }
  if (auto bundle = ob::platform::BundleInfo::main())
    if (auto peers = bundle->string("FP_BRIDGE_ALLOWED_PEERS"))
      options.allowedPeers = FPBridgeServer::parseAllowedPeers(*peers);
  // This program's own "action" command may ask for context actions, nothing else.
  std::error_code selfError;
  if (auto self = std::filesystem::read_symlink("/proc/self/exe", selfError); !selfError)
    options.actionPeers.push_back(self);
  FPBridgeServer bridge(options, extension, [&fs] { fs.requestExit(); });
  try {
    bridge.start();
  } catch (const std::exception& e) {
    return fail(5, std::string("cannot open the key bridge: ") + e.what());
  }

  try {
    fs.mount(mountpoint);
  } catch (const std::exception& e) {
    return fail(4, e.what());
  }

  // The read-only flag lives in the shared defaults file; when it flips, every item's
  // capabilities change, so the whole mount is refreshed. The file is replaced atomically,
  // so its folder sees a rename for every write.
  std::unique_ptr<OBDirectoryWatcher> readOnlyWatch;
  if (auto defaults = ob::platform::UserDefaults::suite(AppConfiguration::appGroupIdentifier())) {
    auto folder = defaults->path().parent_path();
    try {
      ob::platform::ensureDirectory(folder, 0700);
      auto last = std::make_shared<std::atomic<bool>>(extension->isReadOnlyMode());
      std::weak_ptr<FileProviderExtension> weak = extension;
      readOnlyWatch = std::make_unique<OBDirectoryWatcher>(folder, [weak, last] {
        auto ext = weak.lock();
        if (!ext) return;
        const bool now = ext->isReadOnlyMode();
        if (last->exchange(now) != now) ext->forceCompleteRefresh();
      });
      readOnlyWatch->start();
    } catch (const std::exception&) {
    }
  }

  const int rc = fs.run();
  // An unmount action may have ended the mount while it removes the domain: let it finish.
  extension->waitForActions(std::chrono::seconds(15));
  if (readOnlyWatch) readOnlyWatch->stop();
  bridge.stop();
  extension->invalidate();
  ::close(lockFd);
  return rc;
}
