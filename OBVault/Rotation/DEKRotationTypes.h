#pragma once
// The vocabulary of the vault key rotation engine: the key that names one vault's rotation,
// the vault data needed to sign and re-key, the engine's errors and the receiver of a
// rotation's events. Plain values; the delegate adapter does no locking of its own and is
// called on the rotation's worker thread.

#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "OBCore/Foundation/Errors.h"
#include "OBStorage/Database/Records/VaultRotation.h"

namespace ob::vault {

struct VaultRotationKey {
  std::string userId;
  std::string workspaceId;
  std::string vaultId;

  /// userId "_" workspaceId "_" vaultId, unescaped: a display and log name only, since two
  /// different keys can share it when an id holds "_".
  std::string uniqueKey() const { return userId + "_" + workspaceId + "_" + vaultId; }
  bool operator==(const VaultRotationKey&) const = default;
  auto operator<=>(const VaultRotationKey&) const = default;
};

struct VaultRotationKeyHash {
  std::size_t operator()(const VaultRotationKey& k) const noexcept;
};

struct RootDEKSyncVaultInfo {
  std::string vaultName;
  std::string vaultPublicKey;
  std::string vaultPublicKeyVersion;
  std::string algorithmEncap;
  std::string slot;
  std::string salt;
  std::string groupVersion;
  std::string vaultSigningPublicKey;
  std::string groupSigningPublicKey;
  bool isOwnVault = false;
};

/// The engine's own failures. They carry no message text of their own: the description is
/// the generic one naming the type and the case number, as stored in `errorMessage`.
class DEKRotationServiceError : public LocalizedError {
 public:
  enum class Code {
    serverRotationCreationFailed,
    syncFailed,
    rotationNotFound,
    rotationAlreadyRunning,
    rotationNotPaused,
    passwordMismatch,
    encapSeedMismatch,
    repositoryNotInitialized,
    syncClientNotConfigured,
    networkTimeout,
    maxRetriesExceeded,
    cancelled,
    paused,
    tokenExpired,
    unauthorized,
    signingProviderNotSet,
    outOfQuota,
  };
  explicit DEKRotationServiceError(Code code, std::string text = {});
  static DEKRotationServiceError syncFailed(std::string text) { return DEKRotationServiceError(Code::syncFailed, std::move(text)); }
  static DEKRotationServiceError serverRotationCreationFailed(std::string text) {
    return DEKRotationServiceError(Code::serverRotationCreationFailed, std::move(text));
  }

  Code code() const noexcept { return code_; }
  /// The payload of syncFailed and serverRotationCreationFailed; empty for the others.
  const std::string& text() const noexcept { return text_; }
  friend bool operator==(const DEKRotationServiceError& a, const DEKRotationServiceError& b) noexcept {
    return a.code_ == b.code_ && a.text_ == b.text_;
  }

 private:
  Code code_;
  std::string text_;
};

/// Receiver of a rotation's events, held weakly by the service and called on the worker.
class DEKRotationServiceDelegateProtocol {
 public:
  virtual ~DEKRotationServiceDelegateProtocol() = default;
  virtual void rotationDidUpdateProgress(const VaultRotation& rotation) = 0;
  virtual void rotationDidChangeState(const VaultRotation& rotation, VaultRotationStatus from) = 0;
  virtual void rotationDidComplete(const VaultRotation& rotation) = 0;
  virtual void rotationDidFail(const VaultRotation& rotation, const std::exception_ptr& error) = 0;
  virtual void rotationDidPauseDueToNetwork(const VaultRotation& rotation) = 0;
};

class DEKRotationServiceDelegate : public DEKRotationServiceDelegateProtocol {
 public:
  std::function<void(const VaultRotation&)> onProgressUpdate;
  std::function<void(const VaultRotation&, VaultRotationStatus)> onStateChange;
  std::function<void(const VaultRotation&)> onComplete;
  std::function<void(const VaultRotation&, const std::exception_ptr&)> onFail;
  std::function<void(const VaultRotation&)> onNetworkPause;

  DEKRotationServiceDelegate() = default;
  DEKRotationServiceDelegate(std::function<void(const VaultRotation&)> progress,
                             std::function<void(const VaultRotation&, VaultRotationStatus)> stateChange,
                             std::function<void(const VaultRotation&)> complete,
                             std::function<void(const VaultRotation&, const std::exception_ptr&)> fail,
                             std::function<void(const VaultRotation&)> networkPause)
      : onProgressUpdate(std::move(progress)),
        onStateChange(std::move(stateChange)),
        onComplete(std::move(complete)),
        onFail(std::move(fail)),
        onNetworkPause(std::move(networkPause)) {}

  void rotationDidUpdateProgress(const VaultRotation& r) override {
    if (onProgressUpdate) onProgressUpdate(r);
  }
  void rotationDidChangeState(const VaultRotation& r, VaultRotationStatus from) override {
    if (onStateChange) onStateChange(r, from);
  }
  void rotationDidComplete(const VaultRotation& r) override {
    if (onComplete) onComplete(r);
  }
  void rotationDidFail(const VaultRotation& r, const std::exception_ptr& e) override {
    if (onFail) onFail(r, e);
  }
  void rotationDidPauseDueToNetwork(const VaultRotation& r) override {
    if (onNetworkPause) onNetworkPause(r);
  }
};

/// The description an error gets in logs, `lastError` and stored messages.
std::string rotationErrorDescription(const std::exception_ptr& error);

}  // namespace ob::vault
