#include "OBVault/Services/VaultServices.h"

#include <mutex>

namespace ob::vault {

std::string rawValue(VaultConfigType t) {
  switch (t) {
    case VaultConfigType::drive: return "DRIVE";
    case VaultConfigType::vault: return "VAULT";
    case VaultConfigType::note: return "NOTE";
  }
  return "VAULT";
}

const char* DatabaseError::what() const noexcept {
  switch (code_) {
    case Code::repositoryNotInitialized: return "repositoryNotInitialized";
    case Code::encryptionKeyNotFound: return "encryptionKeyNotFound";
    case Code::invalidData: return "invalidData";
  }
  return "DatabaseError";
}

namespace {

class SignedOutSession final : public UserSessionService {
 public:
  std::optional<User> currentUser() const override { return std::nullopt; }
  std::string getCurrentUserId() const override { return {}; }
  std::string getCurrentWorkspaceId() const override { return {}; }
  std::optional<std::string> getWorkspacePath() const override { return std::nullopt; }
};

class NoUserDatabase final : public UserDatabaseService {
 public:
  VaultConfig addVaultConfig(const std::string&, const std::string&, const RequestOptions&) override {
    throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  }
  std::optional<VaultConfig> getVaultConfigWithCurrentWS(const std::string&, bool) override {
    throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  }
  std::vector<VaultConfig> getAllVaultConfigs(bool) override {
    throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  }
  bool vaultConfigNameExists(const std::string&, bool) override {
    throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  }
};

class NoUserService final : public UserService {
 public:
  std::optional<WorkspaceSetting> loadWorkspaceSettingFromDatabase(const std::string&) override { return std::nullopt; }
};

class NoDatabasePaths final : public UserDatabasePathService {
 public:
  std::string getWorkspaceFolderPath(const std::string&, const std::string&) override {
    throw DatabaseError(DatabaseError::Code::repositoryNotInitialized);
  }
};

class RejectingShareTrust final : public ShareRecordTrust {
 public:
  ShareUnlockEvaluation evaluateForUnlock(const std::optional<UserSigningObject>&, const std::optional<std::string>&,
                                          const std::optional<std::string>&, const std::string&,
                                          const std::function<std::string(const std::string&)>&) override {
    // Without the signing layer no record can be verified.
    return ShareUnlockEvaluation::reject(ShareUnlockRejection::Code::malformedMessage);
  }
};

std::mutex& servicesLock() {
  static std::mutex m;
  return m;
}

VaultServices& installed() {
  static VaultServices s;
  return s;
}

}  // namespace

void VaultServices::install(VaultServices services) {
  std::lock_guard g(servicesLock());
  installed() = std::move(services);
}

VaultServices VaultServices::current() {
  VaultServices s;
  {
    std::lock_guard g(servicesLock());
    s = installed();
  }
  if (!s.session) s.session = std::make_shared<SignedOutSession>();
  if (!s.userDatabase) s.userDatabase = std::make_shared<NoUserDatabase>();
  if (!s.userService) s.userService = std::make_shared<NoUserService>();
  if (!s.databasePaths) s.databasePaths = std::make_shared<NoDatabasePaths>();
  if (!s.shareTrust) s.shareTrust = std::make_shared<RejectingShareTrust>();
  return s;
}

std::string currentUserIdOrEmpty() {
  auto user = VaultServices::current().session->currentUser();
  return user ? user->id : std::string();
}

}  // namespace ob::vault
