#pragma once
// The one entry through which the application opens a vault with its password.
//
// Counts consecutive failed attempts per vault id; from the fifth consecutive failure a
// vault is locked out for 30 s (on the injected Clock's calendar time). The counts live in
// the program's standard user defaults under "OBVault_SecurityAttempts" (an array of
// {"vaultId","failedAttempts","lastFailedAttempt"?,"lockoutUntil"?}, dates as seconds since
// 2001-01-01 UTC), so a running lock-out survives a relaunch; at start every record that is
// not locked out starts again from 0.
//
// Only "no slot opened" counts as a failure (`VaultError::vaultSeedNotFound`, or an answer
// without a slot record); any other failure of the container (key database unreadable,
// keychain locked) is handed back as `error` and counts nothing, and so is a share-record
// rejection. Two unlocks of one vault run one after the other.
//
// Unlocked vaults' slot records are cached in memory under "<workspace id>|<vault name>";
// their database keys are `SecureBytes` and are wiped when an entry is dropped.
//
// Any thread may call. Completions run on the calling thread; nothing is moved to the main
// thread. User-database reads and the "mounted" update run on the MainQueue. `attemptsLock`
// and `slotDataLock` are never held together, and neither while calling out.

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBStorage/Database/Records/SlotConfig.h"
#include "OBVault/Format/SlotData.h"
#include "OBVault/Model/VaultModels.h"
#include "OBVault/Services/VaultServices.h"

namespace ob::platform {
class UserDefaults;
}

namespace ob::vault {

class VaultAutoLockService;

struct VaultSecurityAttempt {
  std::string vaultId;
  std::int64_t failedAttempts = 0;
  std::optional<std::chrono::system_clock::time_point> lastFailedAttempt;
  std::optional<std::chrono::system_clock::time_point> lockoutUntil;

  bool isLockedOut(std::chrono::system_clock::time_point now) const { return lockoutUntil && now < *lockoutUntil; }
  double remainingLockoutTime(std::chrono::system_clock::time_point now) const;
};

/// Seconds since 2001-01-01 00:00:00 UTC.
double referenceDateSeconds(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point fromReferenceDateSeconds(double seconds);
nlohmann::json encodeSecurityAttempts(const std::vector<VaultSecurityAttempt>& attempts);
/// Nothing when the value is not an array of well-formed records.
std::optional<std::vector<VaultSecurityAttempt>> decodeSecurityAttempts(const nlohmann::json& value);

struct VaultSecurityState {
  enum class Kind { attemptsRemaining, lockedOut, normal };
  Kind kind = Kind::normal;
  std::int64_t count = 0;  // attempts left, or whole seconds of lock-out left (rounded up)
  bool operator==(const VaultSecurityState&) const = default;
};

struct VaultUnlockResult {
  enum class Kind { success, incorrectPassword, lockedOut, error, vaultSeedNotFound };
  Kind kind = Kind::error;
  std::optional<SlotData> slot;
  std::optional<CreatedVault> createdVault;
  std::int64_t attemptsRemaining = 0;
  double remainingTime = 0;
  std::exception_ptr error;
};
using VaultUnlockCompletion = std::function<void(const VaultUnlockResult&)>;

/// The container operations an unlock needs; the live one is the shared `OBVault`.
class VaultOpener {
 public:
  virtual ~VaultOpener() = default;
  /// Calls `completed` with the opened vault, or throws.
  virtual void getVault(const std::string& password, const std::string& vaultName, const RequestOptions& options,
                        const std::function<void(const CreatedVault&)>& completed) = 0;
  virtual void getSharedVaultBySlots(const std::vector<SharedSlotInfo>& slots, const std::string& vaultName,
                                     const std::string& password, const RequestOptions& options,
                                     const std::function<void(const CreatedVault&)>& completed) = 0;
  static std::shared_ptr<VaultOpener> live();
};

class VaultUnlockService {
 public:
  static constexpr const char* defaultsKey = "OBVault_SecurityAttempts";
  static constexpr std::chrono::seconds lockoutDuration{30};
  std::int64_t maxFailedAttempts = 5;

  static VaultUnlockService& shared();
  /// A service over the given store (a relaunch is a new service over the same file).
  VaultUnlockService(std::shared_ptr<platform::UserDefaults> defaults, Clock& clock,
                     std::shared_ptr<VaultOpener> opener, VaultAutoLockService* autoLock = nullptr);
  ~VaultUnlockService();
  VaultUnlockService(const VaultUnlockService&) = delete;
  VaultUnlockService& operator=(const VaultUnlockService&) = delete;

  bool isVaultLockedOut(const std::string& vaultId) const;
  double getRemainingLockoutTime(const std::string& vaultId) const;
  std::int64_t getFailedAttempts(const std::string& vaultId) const;
  std::int64_t getAttemptsRemaining(const std::string& vaultId) const;
  VaultSecurityState getVaultSecurityState(const std::string& vaultId) const;
  void recordFailedAttempt(const std::string& vaultId);
  void clearFailedAttempts(const std::string& vaultId);
  void cacheSlotData(const std::string& vaultName, const SlotData& slotData, const std::string& workspaceId);

  void vaultToUnlock(const VaultConfig& vault, const std::string& password, const RequestOptions& options,
                     bool cacheSlotData, const VaultUnlockCompletion& completed);
  void sharedWithMeToUnlock(const std::optional<std::vector<SharedSlotInfo>>& slots, const std::string& slotId,
                            const std::string& ownerId, const std::string& groupKeyVersion,
                            const std::string& vaultName, const std::string& idVault, const std::string& password,
                            const VaultUnlockCompletion& completed);

  // Cache and locking.
  std::optional<SlotData> getCachedSlotData(const std::string& vaultName, const std::string& workspaceId) const;
  std::optional<SlotData> getCachedSlotDataByVaultId(const std::string& vaultId) const;
  void clearCachedSlotData(const std::string& vaultName, const std::string& workspaceId);
  void clearAllCachedSlotData();
  /// Keeps only "<current workspace>|<name of a drive configuration>"; everything else is
  /// dropped. Reads the configurations on the main actor.
  void clearAllCachedSlotDataExceptDrive();
  /// Drops the record, stops the timer, and queues the "mounted" = false update on the
  /// main queue; returns at once.
  void lockVault(const std::string& userId, const std::string& workspaceId, const std::string& vaultName,
                 const std::string& slotName);
  void lockAllVaults(bool preserveDrive);
  std::size_t cachedSlotDataCount() const;

  // Auto-lock timers, forwarded.
  void startAutoLockTimer(const VaultConfig& vault, const SlotData& slotData, const SlotConfig& slotConfig);
  void startSharedAutoLockTimer(const std::string& vaultName, const std::string& slotName, std::int64_t timeoutNumber);
  void resetAutoLockTimer(const std::string& vaultName);
  void resetSharedAutoLockTimer(const std::string& vaultName);

  static std::string cacheKey(const std::string& workspaceId, const std::string& vaultName) {
    return workspaceId + "|" + vaultName;
  }

 private:
  void saveAttempts();
  void loadAttempts();
  VaultUnlockResult failureResult(const std::string& vaultId);
  std::shared_ptr<std::mutex> unlockMutex(const std::string& vaultId);
  VaultAutoLockService& autoLock() const;

  std::shared_ptr<platform::UserDefaults> userDefaults_;
  Clock& clock_;
  std::shared_ptr<VaultOpener> opener_;
  VaultAutoLockService* autoLock_;
  mutable std::recursive_mutex attemptsLock_;
  std::map<std::string, VaultSecurityAttempt> attempts_;
  mutable std::recursive_mutex slotDataLock_;
  std::map<std::string, SlotData> vaultSlotData_;
  std::mutex unlocksLock_;
  std::map<std::string, std::shared_ptr<std::mutex>> unlocks_;
};

}  // namespace ob::vault
