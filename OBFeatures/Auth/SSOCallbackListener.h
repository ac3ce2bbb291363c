#pragma once
// The running instance's end of the URL hand-over. The browser opens a URL of the program's
// scheme by starting `ombrix open-url URL`, which sends it over the instance channel
// ("<$XDG_RUNTIME_DIR>/<bundle identifier>/instance.sock"); this listener takes every URL of
// the configured scheme with the host "auth" or "step-up" and hands it to the callback router
// on the main queue. Refusals (another user's process, a URL of another scheme or host, more
// than 8 KiB) are logged by reason, never with the bytes received.
//
// One listener per user and program: a second one throws `platform::InstanceChannelError`
// (`alreadyRunning`). Destroying it stops listening; URLs already posted still run.

#include <string>

#include "OBCore/Concurrency/Executor.h"
#include "OBFeatures/Auth/SSOCallbackHandler.h"
#include "Platform/Instance/InstanceChannel.h"

namespace ob::features {

class SSOCallbackListener {
 public:
  /// The instance folder of this program: "<$XDG_RUNTIME_DIR>/<bundle identifier>".
  static std::string instanceFolder();
  /// The hosts the hand-over carries.
  static const std::vector<std::string>& callbackHosts();

  /// `mainQueue` null: `MainQueue::shared()`.
  SSOCallbackListener(SSOCallbackHandler& router, std::string urlScheme, std::string folder,
                      Executor* mainQueue = nullptr);
  /// The shared router, the configured scheme, this program's instance folder.
  SSOCallbackListener();

  const std::string& socketPath() const { return channel_.socketPath(); }

 private:
  platform::InstanceChannel channel_;
};

}  // namespace ob::features
