#pragma once
// The request context: which workspace a call acts for (`RequestOptions`), the process-wide
// current workspace and organisation (`OBNetworkContext`), and the device description sent as
// "X-Device-Info" (`OBDeviceInfo`). The context starts empty at every start of the process;
// its changes are mirrored into the standard user defaults but never read back. Locks are
// taken in the order context, then device information. Thread-safe.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OBCore/Device/OBDevice.h"
#include "Platform/Defaults/UserDefaults.h"

namespace ob::network {

struct RequestOptions {
  /// Writes a warning line to the console when the workspace id is empty; works all the same.
  explicit RequestOptions(std::string workspaceId);
  RequestOptions(std::string workspaceId, std::optional<std::string> organizationId)
      : RequestOptions(std::move(workspaceId)) {
    this->organizationId = std::move(organizationId);
  }
  std::string workspaceId;
  /// When set, the request's "X-Organization-ID" (else the context's).
  std::optional<std::string> organizationId;
};

class OBDeviceInfo {
 public:
  static constexpr const char* kInstallationIdentifierKey = "OBDeviceInfo.installationIdentifier";
  static constexpr const char* kOnboardingIdentifierKey = "OBDeviceInfo.onboardingIdentifier";
  static constexpr const char* kPlatform = "linux";

  static OBDeviceInfo& shared();
  /// Reads (or creates and stores) the installation identifier and reads the onboarding one.
  OBDeviceInfo(std::shared_ptr<platform::UserDefaults> defaults, const OBDeviceProtocol& device);

  std::string deviceIdentifier() const;
  std::string appVersion() const;
  std::string buildVersion() const;
  std::string platform() const { return kPlatform; }
  std::string deviceModel() const;
  std::string osVersion() const;
  std::string bundleIdentifier() const;
  std::string installationIdentifier() const;
  std::optional<std::string> onboardingIdentifier() const;
  void setOnboardingIdentifier(const std::string& identifier);

  std::map<std::string, std::string> getDeviceInfo() const;
  /// Compact JSON with sorted keys; "{}" when it cannot be written.
  std::string getDeviceInfoJSON() const;

 private:
  std::shared_ptr<platform::UserDefaults> defaults_;
  // The machine's facts do not change while the program runs: read them once.
  std::string deviceModel_, osVersion_, deviceId_;
  mutable std::mutex lock_;
  std::optional<std::string> cachedInstallationIdentifier_;
  std::optional<std::string> cachedOnboardingIdentifier_;
};

class OBNetworkContext {
 public:
  static constexpr const char* kWorkspaceIdKey = "OBNetworkContext.workspaceId";
  static constexpr const char* kOrganizationIdKey = "OBNetworkContext.organizationId";

  static OBNetworkContext& shared();
  /// `basePath` is the "BFF_BASE_PATH" value; absent: read from the bundle on first use.
  OBNetworkContext(std::shared_ptr<platform::UserDefaults> defaults, OBDeviceInfo& deviceInfo,
                   std::optional<std::string> basePath = std::nullopt);

  std::optional<std::string> workspaceId() const;
  std::optional<std::string> organizationId() const;
  void setContext(const std::optional<std::string>& workspaceId, const std::optional<std::string>& organizationId);
  void setWorkspaceId(const std::optional<std::string>& workspaceId);
  void setOrganizationId(const std::optional<std::string>& organizationId);
  void clearContext();

  /// "X-Workspace-ID", "X-Organization-ID" and "X-Device-Info"; only the last for the user's
  /// own profile endpoint (the base path followed by "/me", alone or followed by "/").
  std::map<std::string, std::string> getContextHeaders(const std::optional<std::string>& endpoint,
                                                       const std::optional<RequestOptions>& options) const;
  std::map<std::string, std::string> getContextHeaders() const { return getContextHeaders(std::nullopt, std::nullopt); }

  /// Whether the URL's path is the profile endpoint under `basePath`.
  static bool isProfileEndpoint(const std::string& url, const std::string& basePath);

 private:
  void mirror();
  const std::string& basePath() const;
  std::shared_ptr<platform::UserDefaults> defaults_;
  OBDeviceInfo& deviceInfo_;
  mutable std::once_flag basePathOnce_;
  mutable std::string basePath_;
  mutable std::mutex lock_;
  std::optional<std::string> workspaceId_;
  std::optional<std::string> organizationId_;
};

}  // namespace ob::network
