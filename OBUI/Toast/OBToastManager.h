#pragma once
// The toast list of the application: success, error, warning and information messages,
// at most `maxToasts` at once, each removed after its duration, with every change of the
// list published to subscribers.
//
// Main thread only: call it on the thread that runs the main queue. Timers fire through
// that queue, so dismissals happen there too; `onDismiss` callbacks run synchronously after
// the list has changed. A toast's timer is released as soon as the toast leaves the list.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/Executor.h"
#include "OBCore/Concurrency/Observable.h"
#include "OBCore/Concurrency/Timer.h"
#include "OBUI/Toast/OBToastTokenSet.h"

namespace ob::ui {

struct ToastItem {
  std::string id;  // a fresh random UUID per toast
  OBToastStyle style = OBToastStyle::information;
  std::string message;
  std::optional<std::string> title;  // an empty title counts as none for the layout
  std::optional<std::string> image;  // an image source replacing the style's icon
  bool isDismissible = true;
  std::optional<std::string> target;  // the container meant to show it; none: untargeted containers
  std::function<void()> onDismiss;    // run after the toast left the list by a dismissal

  /// Toasts are the same toast when their ids are.
  bool operator==(const ToastItem& other) const { return id == other.id; }
};

class OBToastManager {
 public:
  using List = std::vector<ToastItem>;

  OBToastManager(Clock& clock, Executor& mainQueue);
  OBToastManager(const OBToastManager&) = delete;
  OBToastManager& operator=(const OBToastManager&) = delete;
  /// The application's manager, on the system clock and the shared main queue.
  static OBToastManager& shared();

  /// The toasts now shown, oldest first.
  List toasts() const { return toasts_.value(); }
  /// Called with the list after every change (and once at once with the current list).
  [[nodiscard]] Subscription subscribe(std::function<void(const List&)> fn) { return toasts_.subscribe(std::move(fn)); }

  int maxToasts() const { return maxToasts_; }
  void setMaxToasts(int n) { maxToasts_ = n; }
  double defaultDuration() const { return defaultDuration_; }
  void setDefaultDuration(double seconds) { defaultDuration_ = seconds; }

  /// Appends a toast, first removing the oldest when `maxToasts` or more are shown (its
  /// callback does not run). A duration (none: `defaultDuration`) that is positive and
  /// finite removes the toast after that many seconds; any other starts no timer.
  void show(OBToastStyle style, std::string message, std::optional<std::string> title = std::nullopt,
            std::optional<std::string> image = std::nullopt, std::optional<double> duration = std::nullopt,
            bool isDismissible = true, std::optional<std::string> target = std::nullopt,
            std::function<void()> onDismiss = nullptr);
  void showSuccess(std::string message, std::optional<std::string> title = std::nullopt,
                   std::optional<std::string> target = std::nullopt, std::function<void()> onDismiss = nullptr);
  void showError(std::string message, std::optional<std::string> title = std::nullopt,
                 std::optional<std::string> target = std::nullopt, std::function<void()> onDismiss = nullptr);
  void showWarning(std::string message, std::optional<std::string> title = std::nullopt,
                   std::optional<std::string> target = std::nullopt, std::function<void()> onDismiss = nullptr);
  void showInfo(std::string message, std::optional<std::string> title = std::nullopt,
                std::optional<std::string> target = std::nullopt, std::function<void()> onDismiss = nullptr);

  /// Removes the toast with that id, then runs its callback. An unknown id changes nothing.
  void dismiss(const std::string& id);
  /// Removes every toast of `target` (every toast when none), in one change, then runs
  /// their callbacks in list order.
  void dismissAll(const std::optional<std::string>& target = std::nullopt);

  /// Auto-dismiss timers not yet fired whose toast is still listed.
  std::size_t pendingTimers() const { return timers_.size(); }

 private:
  void release(const List& removed);
  Clock& clock_;
  Executor& mainQueue_;
  Observable<List> toasts_;
  int maxToasts_ = 3;
  double defaultDuration_ = 4.0;
  std::map<std::string, std::unique_ptr<Timer>> timers_;
};

}  // namespace ob::ui
