#pragma once
// Trust on first use of other users' signing keys: which signing key and key version belong
// to a share partner, kept in the pin columns of the signed-in user's "shared_recipients"
// rows (all workspaces count). A pin is tentative (TRUST_TMP) until confirmed (TRUST); a row
// whose status is absent or unknown counts as tentative, never as confirmed, so a damaged or
// foreign row asks for confirmation again.
//
// `check` never throws: no user id or an unreadable store answers `unavailable`, which
// callers treat as a reason to block. `pin` and `replacePin` read and write one user's rows
// inside one transaction, so two calls for the same user never both create a row or act on
// rows the other is changing. Callable from any thread; blocks for the database. The signing
// key is never logged.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Foundation/Bytes.h"
#include "OBFeatures/User/ShareRecipientRecord.h"
#include "OBVault/Services/VaultServices.h"

namespace ob::features {

using SignerPinCheck = vault::SignerPinCheck;
std::string_view description(SignerPinCheck check);

class ShareRecipientPinError : public std::runtime_error {
 public:
  enum class Code { databaseNotInitialized };
  explicit ShareRecipientPinError(Code code);
  Code code() const { return code_; }
  /// The case name.
  std::string caseName() const { return "databaseNotInitialized"; }
  std::string localizedDescription() const { return what(); }

 private:
  Code code_;
};

/// The read side of the pin store.
class SignerPinChecking {
 public:
  virtual ~SignerPinChecking() = default;
  virtual SignerPinCheck check(const std::string& userId, const std::optional<std::string>& email,
                               const std::string& keyVersion, ByteView signingPublicKey) = 0;
};

/// The pin store; also the vault's view of it (check and a confirmed pin).
class SignerPinning : public SignerPinChecking, public vault::SignerPinning {
 public:
  using SignerPinChecking::check;
  /// Writes a pin; true when one was written. A workspace id that is absent or empty means
  /// the current workspace.
  virtual bool pin(const std::string& userId, const std::optional<std::string>& email, const std::string& keyVersion,
                   ByteView signingPublicKey, const std::optional<std::string>& workspaceId,
                   ShareRecipientPinStatus status) = 0;
  bool pin(const std::string& userId, const std::optional<std::string>& email, const std::string& keyVersion,
           ByteView signingPublicKey, const std::optional<std::string>& workspaceId) {
    return pin(userId, email, keyVersion, signingPublicKey, workspaceId, ShareRecipientPinStatus::trust);
  }
  bool pin(const std::string& userId, const std::optional<std::string>& email, const std::string& keyVersion,
           ByteView signingPublicKey) final {
    return pin(userId, email, keyVersion, signingPublicKey, std::nullopt, ShareRecipientPinStatus::trust);
  }
};

/// The two pure rules of the store.
struct ShareRecipientPinRule {
  /// Trimmed of white space and line breaks, ASCII lower case ("" when absent).
  static std::string normalizedEmail(const std::optional<std::string>& email);
  /// The rows with a signing key that belong to the user id or, with an e-mail, to that
  /// e-mail; in order.
  static std::vector<ShareRecipientRecord> relevantRows(const std::vector<ShareRecipientRecord>& rows,
                                                        const std::string& userId,
                                                        const std::optional<std::string>& email);
  static SignerPinCheck evaluate(const std::vector<ShareRecipientRecord>& pinnedRows, const std::string& userId,
                                 const std::optional<std::string>& email, const std::string& keyVersion,
                                 const std::string& signingPublicKeyHex);
};

class ShareRecipientPinService final : public SignerPinning {
 public:
  using RepositoryProvider = std::function<std::shared_ptr<SQLCipherRepositoryProtocol>()>;
  using WorkspaceProvider = std::function<std::string()>;
  using ClockFunction = std::function<Timestamp()>;

  /// Defaults: the shared user database's repository (throws `databaseNotInitialized`
  /// without one), the session's current workspace, the system time.
  ShareRecipientPinService(RepositoryProvider repositoryProvider = {}, WorkspaceProvider workspaceProvider = {},
                           ClockFunction clock = {});
  static ShareRecipientPinService& shared();

  SignerPinCheck check(const std::string& userId, const std::optional<std::string>& email,
                       const std::string& keyVersion, ByteView signingPublicKey) override;
  using SignerPinning::pin;
  bool pin(const std::string& userId, const std::optional<std::string>& email, const std::string& keyVersion,
           ByteView signingPublicKey, const std::optional<std::string>& workspaceId,
           ShareRecipientPinStatus status) override;
  /// After the user accepted a changed key: re-pins the user's rows and unpins rows of other
  /// user ids with the same e-mail; pins afresh when none of the user's rows was re-pinned.
  bool replacePin(const std::string& userId, const std::optional<std::string>& email, const std::string& keyVersion,
                  ByteView signingPublicKey, const std::optional<std::string>& workspaceId,
                  ShareRecipientPinStatus status);

  std::vector<ShareRecipientRecord> loadRelevantRows(const std::string& userId,
                                                     const std::optional<std::string>& email);

 private:
  static std::vector<ShareRecipientRecord> loadRelevantRows(SQLCipherRepositoryProtocol& repository,
                                                            const std::string& userId,
                                                            const std::optional<std::string>& email);
  bool pinInTransaction(SQLCipherRepositoryProtocol& repository, const std::string& userId,
                        const std::optional<std::string>& email, const std::string& keyVersion,
                        const std::string& keyHex, const std::string& workspaceId, ShareRecipientPinStatus status,
                        Timestamp now);
  std::string resolvedWorkspace(const std::optional<std::string>& workspaceId) const;

  RepositoryProvider repositoryProvider_;
  WorkspaceProvider workspaceProvider_;
  ClockFunction clock_;
};

}  // namespace ob::features
