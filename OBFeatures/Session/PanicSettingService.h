#pragma once
// Saves the user's choice of panic actions on the server: PUT <bff>/<base path>/my-setting with
// the action list and a user signature, through a request-layer client made with the sign-in
// service's bearer token for each call, and answers the request layer's response unchanged
// (the caller reads the body's own "status"). Stores nothing locally.
//
// Never throws: a signing or encoding failure is answered as a local `encodingError` response
// (status 0, method "PUT") and nothing is sent. Blocks while the request runs; call it off the
// main queue. No state beyond its collaborators; several calls may run at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBFeatures/Session/PanicSettingRecords.h"
#include "OBNetwork/Client/OBNetwork.h"

namespace ob::features {

class PanicSettingService {
 public:
  using Result = network::OBNetworkResponse<PanicSettingResponse>;

  struct Dependencies {
    /// A new authenticated client for each call; default: `OBNetwork::withAuthentication` with
    /// `SSOAuthService::shared()`.
    std::function<std::shared_ptr<network::OBNetwork>()> makeNetwork;
    std::string bffBaseURL;
    std::string bffBasePath;
    /// The signed-in user's id; nothing when no user is current (the empty id is then signed for).
    std::function<std::optional<std::string>()> currentUserId;
    /// Default: `SigningObjectFactory::createUserSigningObject`.
    std::function<network::UserSigningObject(const std::string& userId)> createUserSigningObject;
  };

  explicit PanicSettingService(Dependencies deps);
  /// On the configuration, the sign-in service and `installedCurrentUserId`.
  static PanicSettingService& shared();
  /// Where `shared()` reads the current user (`installSessionHooks` installs the session's).
  static void setCurrentUserProvider(std::function<std::optional<std::string>()> provider);
  /// The installed provider's answer; without one, the shared session's user.
  static std::optional<std::string> installedCurrentUserId();

  /// `actions`: raw texts of `PanicActionType`, in the caller's order.
  Result updatePanicSettings(const std::vector<std::string>& actions) const;
  const std::string& url() const { return url_; }

 private:
  Result localFailure(const std::string& text) const;
  Dependencies deps_;
  std::string url_;
};

}  // namespace ob::features
