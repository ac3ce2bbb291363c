#include "OBFeatures/Runners/SSORunners.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Configuration/AppConfiguration.h"
#include "OBFeatures/Auth/SSOCallbackListener.h"

namespace ob::features {

int runOpenURL(const std::vector<std::string>& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: ombrix open-url URL\n");
    return 2;
  }
  const std::string scheme = AppConfiguration::urlScheme();
  if (!platform::InstanceChannel::isAcceptedURL(args[0], scheme, SSOCallbackListener::callbackHosts())) {
    std::fprintf(stderr, "ombrix: not a URL Ombrix handles (expected %s://auth or %s://step-up, at most 8 KiB)\n",
                 scheme.c_str(), scheme.c_str());
    return 2;
  }
  std::string folder;
  try {
    folder = SSOCallbackListener::instanceFolder();
  } catch (const platform::InstanceChannelError& e) {
    std::fprintf(stderr, "ombrix: cannot find the running Ombrix: %s\n", e.what());
    return 1;
  }
  const auto result = platform::InstanceChannel::send(folder, args[0]);
  switch (result.value) {
    case platform::HandOverResult::Case::delivered:
      return 0;
    case platform::HandOverResult::Case::noListener:
      std::fprintf(stderr, "ombrix: Ombrix is not running; start it, then open the link again\n");
      return 1;
    case platform::HandOverResult::Case::refused:
      std::fprintf(stderr, "ombrix: the running Ombrix refused the URL: %s\n", result.detail.c_str());
      return 1;
    case platform::HandOverResult::Case::failed:
      break;
  }
  std::fprintf(stderr, "ombrix: could not hand the URL to the running Ombrix: %s\n", result.detail.c_str());
  return 1;
}

int runCallbackListener(const std::vector<std::string>& args) {
  long count = -1;
  if (args.size() == 2 && args[0] == "--count") {
    count = std::strtol(args[1].c_str(), nullptr, 10);
  } else if (!args.empty()) {
    std::fprintf(stderr, "usage: ombrix run callback-listener [--count N]\n");
    return 2;
  }
  auto main = std::make_shared<ManualMainQueue>();
  MainQueue::install(main);
  main->drain();  // this thread becomes the main thread
  std::atomic<long> received{0};
  auto observation = NotificationCenter::defaultCenter().addObserver(
      SSONotification::ssoCallbackReceived, [&](const Notification& n) {
        const auto* payload = n.payloadAs<SSOCallbackPayload>();
        std::printf("sign-in callback with %zu query items\n", payload ? payload->queryItems.size() : 0);
        std::fflush(stdout);
        ++received;
      });
  try {
    SSOCallbackListener listener;
    std::printf("listening on %s\n", listener.socketPath().c_str());
    std::fflush(stdout);
    while (count < 0 || received < count) {
      main->drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    main->drain();
  } catch (const platform::InstanceChannelError& e) {
    std::fprintf(stderr, "callback-listener: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace ob::features
