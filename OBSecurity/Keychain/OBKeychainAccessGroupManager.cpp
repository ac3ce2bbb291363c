#include "OBSecurity/Keychain/OBKeychainAccessGroupManager.h"

#include "OBSecurity/Support/SecurityEnvironment.h"

namespace ob::security {

OBKeychainAccessGroupError::OBKeychainAccessGroupError(Code code, std::string identifier) : code_(code) {
  switch (code) {
    case Code::invalidAppGroupFormat: text_ = "Invalid app group format: " + identifier; break;
    case Code::appGroupNotConfigured: text_ = "App group identifier is not configured"; break;
    case Code::accessGroupNotSupported: text_ = "Keychain access groups are not supported on this platform"; break;
    case Code::keychainAccessDenied: text_ = "Access to keychain was denied"; break;
  }
}

std::shared_ptr<OBKeychain> OBKeychainAccessGroupManager::createKeychain(AccessGroupType type) {
  return OBKeychain::create(getServicePrefix(type), SecurityEnvironment::appGroupIdentifier());
}

std::shared_ptr<OBKeychain> OBKeychainAccessGroupManager::createCustomKeychain(const std::string& serviceName,
                                                                               bool useAppGroup) {
  return OBKeychain::create(serviceName, useAppGroup ? std::optional(SecurityEnvironment::appGroupIdentifier())
                                                     : std::nullopt);
}

std::string OBKeychainAccessGroupManager::getServicePrefix(AccessGroupType type) {
  return type == AccessGroupType::vaultKeys ? "com.ombrix.vault" : "com.ombrix.auth";
}

std::vector<OBKeychainAccessGroupManager::AccessGroupType> OBKeychainAccessGroupManager::getAllAccessGroupTypes() {
  return {AccessGroupType::vaultKeys, AccessGroupType::userCredentials};
}

std::string OBKeychainAccessGroupManager::generateVaultKey(const std::string& userId, const std::string& workspaceId,
                                                           const std::string& vaultName) {
  return OBKeychain::vaultKeyItemName(userId, workspaceId, vaultName);
}

std::string OBKeychainAccessGroupManager::generateUserCredentialKey(const std::string& userId,
                                                                    const std::string& tokenType) {
  return "auth." + tokenType + "." + userId;
}

void OBKeychainAccessGroupManager::validateAppGroupConfiguration() {
  const auto id = SecurityEnvironment::appGroupIdentifier();
  if (id.empty()) throw OBKeychainAccessGroupError(OBKeychainAccessGroupError::Code::appGroupNotConfigured);
  if (id.rfind("group.", 0) != 0)
    throw OBKeychainAccessGroupError(OBKeychainAccessGroupError::Code::invalidAppGroupFormat, id);
}

}  // namespace ob::security
