#pragma once
// Which keychain service holds which kind of shared secret, how its items are named, and how
// a keychain bound to the application group is made. Stateless; every call reads the
// application group identifier anew.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "OBSecurity/Keychain/OBKeychain.h"

namespace ob::security {

class OBKeychainAccessGroupError : public std::exception {
 public:
  enum class Code { invalidAppGroupFormat, appGroupNotConfigured, accessGroupNotSupported, keychainAccessDenied };
  explicit OBKeychainAccessGroupError(Code code, std::string identifier = {});
  Code code() const noexcept { return code_; }
  std::string localizedDescription() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  Code code_;
  std::string text_;
};

class OBKeychainAccessGroupManager {
 public:
  enum class AccessGroupType { vaultKeys, userCredentials };

  static std::shared_ptr<OBKeychain> createKeychain(AccessGroupType type);
  static std::shared_ptr<OBKeychain> createCustomKeychain(const std::string& serviceName, bool useAppGroup);
  static std::string getServicePrefix(AccessGroupType type);
  static std::vector<AccessGroupType> getAllAccessGroupTypes();
  static std::string generateVaultKey(const std::string& userId, const std::string& workspaceId,
                                      const std::string& vaultName);
  static std::string generateUserCredentialKey(const std::string& userId, const std::string& tokenType);
  static void validateAppGroupConfiguration();
  static bool isKeychainAccessGroupSupported() { return true; }
};

}  // namespace ob::security
