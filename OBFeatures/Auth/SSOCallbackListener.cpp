#include "OBFeatures/Auth/SSOCallbackListener.h"

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBFeatures/Auth/SSOLogger.h"

namespace ob::features {

std::string SSOCallbackListener::instanceFolder() {
  return platform::InstanceChannel::runtimeFolder(AppConfiguration::bundleIdentifier());
}

const std::vector<std::string>& SSOCallbackListener::callbackHosts() {
  static const std::vector<std::string> hosts{"auth", "step-up"};
  return hosts;
}

SSOCallbackListener::SSOCallbackListener(SSOCallbackHandler& router, std::string urlScheme, std::string folder,
                                         Executor* mainQueue)
    : channel_(
          std::move(folder), std::move(urlScheme), callbackHosts(),
          [&router, queue = mainQueue ? mainQueue : &MainQueue::shared()](const std::string& url) {
            queue->post([&router, url] { router.handleSSOCallback(url); });
          },
          [](const std::string& reason) { SSOLogger::logAuth("⚠️ URL hand-over refused: " + reason, LogLevel::warning); }) {
  SSOLogger::logAuth("📡 Listening for callback URLs");
}

SSOCallbackListener::SSOCallbackListener()
    : SSOCallbackListener(SSOCallbackHandler::shared(), AppConfiguration::urlScheme(), instanceFolder()) {}

}  // namespace ob::features
