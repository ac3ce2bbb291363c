#pragma once
// The one entry for URLs the identity provider sends back to the application
// (<scheme>://auth?… for sign-in, <scheme>://step-up?… for step-up). A URL whose state
// value a flow registered goes to that flow's handler, once; any other sign-in URL is
// broadcast as "Ombrix.ssoCallbackReceived" for the sign-in service. Any thread may call;
// handlers run outside the lock, on the caller's thread.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBFeatures/Auth/URLComponents.h"

namespace ob::features {

namespace SSONotification {
inline constexpr const char* ssoCallbackReceived = "Ombrix.ssoCallbackReceived";
inline constexpr const char* ssoAuthenticationSuccessful = "Ombrix.ssoAuthenticationSuccessful";
}  // namespace SSONotification

/// The payload of "Ombrix.ssoCallbackReceived".
struct SSOCallbackPayload {
  std::string url;
  std::vector<URLQueryItem> queryItems;
};

/// The payload of "Ombrix.ssoAuthenticationSuccessful".
struct SSOAuthenticationSuccess {
  bool authenticationComplete = true;
  bool readyForNextScreen = true;
};

class SSOCallbackHandler {
 public:
  using Interceptor = std::function<void(const std::vector<URLQueryItem>&)>;

  static SSOCallbackHandler& shared();
  /// `urlScheme` defaults to the configured scheme; `center` to the default centre.
  explicit SSOCallbackHandler(std::string urlScheme = {}, NotificationCenter* center = nullptr);

  void registerInterceptor(const std::string& state, Interceptor handler);
  void removeInterceptor(const std::string& state);
  void handleSSOCallback(const std::string& url);

  /// Whether the URL is one this handler accepts (scheme and host), without routing it.
  static bool isCallbackURL(const std::string& url, const std::string& scheme);

 private:
  std::string scheme() const;
  std::string urlScheme_;
  NotificationCenter* center_;
  std::mutex lock_;
  std::map<std::string, Interceptor> interceptors_;
};

}  // namespace ob::features
