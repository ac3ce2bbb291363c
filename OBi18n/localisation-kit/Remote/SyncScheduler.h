#pragma once
// Runs an action again and again with a fixed pause between runs, on a thread of its own,
// until stopped, started anew or released. The first run comes one pause after the start;
// the pause counts from the end of one run to the start of the next. Sleeping goes through
// the injected clock, so tests move time by hand.
//
// Any thread may call any operation; none waits for the action. A pause that is not finite,
// not above zero or longer than 2^63 ns starts nothing (a running loop is left as it is).
// Stopping does not interrupt a running action: its loop ends after it. The destructor stops
// and waits for the loops' threads, except the one it runs on.
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "OBCore/Concurrency/Clock.h"

namespace ob::i18n {

class L10n;

class SyncScheduler {
 public:
  /// The action gets a token that is stopped when its loop is ended, so a long wait inside
  /// it can give up.
  using Action = std::function<void(std::stop_token)>;

  explicit SyncScheduler(Clock& clock = SystemClock::shared());
  ~SyncScheduler();
  SyncScheduler(const SyncScheduler&) = delete;
  SyncScheduler& operator=(const SyncScheduler&) = delete;

  bool isActive() const;
  std::optional<double> interval() const;
  void start(double interval, Action action);
  void stop();
  /// Starts again with the stored pause; nothing when none is stored.
  void restart(Action action);

 private:
  Clock& clock_;
  mutable std::mutex lock_;
  bool isRunning_ = false;
  std::optional<double> interval_;
  std::jthread task_;
  std::vector<std::jthread> retired_;  // stopped loops, joined by the destructor
};

/// The localisation kit's name, version and shared facade.
struct Velomar {
  static constexpr const char* name = "Velomar";
  static constexpr const char* version = "3.0.0";
  static L10n& l10n();
};

}  // namespace ob::i18n
