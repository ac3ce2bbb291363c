#pragma once
// One idle timer per unlocked vault, keyed by the vault name as the caller passes it.
//
// Start, stop, stop-all and timeout changes may be called on any thread: they log and queue
// their work on the main queue, where the tables change and the timers (on the injected
// Clock) fire. A reset throttles on the caller's thread (2 s from the last accepted reset)
// and then restarts through the main queue. Queries read on the caller's thread.
//
// When a timer expires the service posts "VaultAutoLocked" on its NotificationCenter (on the
// main queue) with {"vaultName": name, "type": "vault" | "shared"}; the session state
// observes it and locks the vault. An expired timer's entries stay until the vault's timer
// is stopped or replaced. Nothing here reports an error. Queued work and timers hold the
// service weakly and do nothing once it is gone.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Concurrency/NotificationCenter.h"
#include "OBCore/Concurrency/Timer.h"

namespace ob::vault {

class VaultAutoLockService : public std::enable_shared_from_this<VaultAutoLockService> {
 public:
  static constexpr double defaultAutoLockTimeout = 900.0;
  static constexpr double encryptionThresholdSeconds = 5.0;
  static constexpr double resetThrottleInterval = 2.0;

  /// The process's service: system clock, shared main queue, default notification centre.
  static VaultAutoLockService& shared();
  static std::shared_ptr<VaultAutoLockService> make(Clock& clock, MainQueue& mainQueue, NotificationCenter& center);

  void startAutoLockTimer(const std::string& vaultName, std::optional<double> timeout = std::nullopt);
  void startSharedAutoLockTimer(const std::string& vaultName, std::optional<double> timeout = std::nullopt);
  void resetAutoLockTimer(const std::string& vaultName);
  void resetSharedAutoLockTimer(const std::string& vaultName);
  void stopAutoLockTimer(const std::string& vaultName);
  void stopAllAutoLockTimers();
  void updateAutoLockTimeout(const std::string& vaultName, std::int64_t timeoutMinutes);

  bool hasActiveTimer(const std::string& vaultName) const;
  std::optional<double> getRemainingTime(const std::string& vaultName) const;
  std::optional<double> getElapsedTime(const std::string& vaultName) const;
  bool isAnyVaultUnlocked() const;
  bool isAnyVaultEncrypting(double thresholdSeconds) const;

  VaultAutoLockService(Clock& clock, MainQueue& mainQueue, NotificationCenter& center);  // use make()

 private:
  enum class LockType { vault, shared };
  struct Entry {
    std::shared_ptr<Timer> timer;
    Clock::TimePoint fireAt;
    std::uint64_t generation = 0;
    bool fired = false;
    LockType type = LockType::vault;
  };
  void start(const std::string& vaultName, std::optional<double> timeout, LockType type);
  void scheduleOnMain(const std::string& vaultName, double seconds, LockType type);
  void reset(const std::string& vaultName, LockType type);
  void fired(const std::string& vaultName, std::uint64_t generation);
  void handleAutoLock(const std::string& vaultName, LockType type);

  Clock& clock_;
  MainQueue& mainQueue_;
  NotificationCenter& center_;
  mutable std::mutex lock_;
  std::map<std::string, Entry> autoLockTimers_;
  std::map<std::string, double> vaultTimeouts_;
  std::map<std::string, Clock::TimePoint> timerStartTimes_;
  std::map<std::string, Clock::TimePoint> lastResetTimes_;
  std::uint64_t nextGeneration_ = 1;
};

/// Seconds in the shortest decimal form that reads back, always with a fractional digit
/// ("900.0", "0.5").
std::string formatSeconds(double seconds);

}  // namespace ob::vault
