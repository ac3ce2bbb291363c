#include "OBUI/Toast/OBToastManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "OBCore/Concurrency/MainQueue.h"
#include "OBCore/Foundation/NeverDestroyed.h"
#include "OBCore/Utilities/GeneratorUtils.h"

namespace ob::ui {

namespace {

// Longer than this cannot expire within a process's life, and a deadline that far ahead
// would overflow the clock's time points: such a toast stays until dismissed.
constexpr double kLongestTimerSeconds = 100.0 * 365 * 24 * 3600;

std::string newUUID() {
  Bytes b = GeneratorUtils::generateRandomBytes(16);
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

}  // namespace

OBToastManager::OBToastManager(Clock& clock, Executor& mainQueue) : clock_(clock), mainQueue_(mainQueue) {}

OBToastManager& OBToastManager::shared() {
  static NeverDestroyed<OBToastManager> instance(SystemClock::shared(), MainQueue::shared());
  return instance.get();
}

void OBToastManager::show(OBToastStyle style, std::string message, std::optional<std::string> title,
                          std::optional<std::string> image, std::optional<double> duration, bool isDismissible,
                          std::optional<std::string> target, std::function<void()> onDismiss) {
  ToastItem item{newUUID(), style, std::move(message), std::move(title), std::move(image),
                 isDismissible, std::move(target), std::move(onDismiss)};
  const std::string id = item.id;

  List list = toasts_.value();
  // With a limit below 1 this still removes only one toast per show: the list never
  // empties itself to make room.
  if (!list.empty() && static_cast<long>(list.size()) >= maxToasts_) {
    List removed{list.front()};
    list.erase(list.begin());
    toasts_.set(list);
    release(removed);
  }
  list.push_back(std::move(item));
  toasts_.set(list);

  const double seconds = duration.value_or(defaultDuration_);
  if (std::isfinite(seconds) && seconds > 0 && seconds <= kLongestTimerSeconds) {
    timers_[id] = std::make_unique<Timer>(
        clock_, secondsToDuration(seconds), false, [this, id] { dismiss(id); }, &mainQueue_);
  }
}

void OBToastManager::showSuccess(std::string message, std::optional<std::string> title, std::optional<std::string> target,
                                 std::function<void()> onDismiss) {
  show(OBToastStyle::success, std::move(message), std::move(title), std::nullopt, std::nullopt, true, std::move(target),
       std::move(onDismiss));
}
void OBToastManager::showError(std::string message, std::optional<std::string> title, std::optional<std::string> target,
                               std::function<void()> onDismiss) {
  show(OBToastStyle::error, std::move(message), std::move(title), std::nullopt, std::nullopt, true, std::move(target),
       std::move(onDismiss));
}
void OBToastManager::showWarning(std::string message, std::optional<std::string> title, std::optional<std::string> target,
                                 std::function<void()> onDismiss) {
  show(OBToastStyle::warning, std::move(message), std::move(title), std::nullopt, std::nullopt, true, std::move(target),
       std::move(onDismiss));
}
void OBToastManager::showInfo(std::string message, std::optional<std::string> title, std::optional<std::string> target,
                              std::function<void()> onDismiss) {
  show(OBToastStyle::information, std::move(message), std::move(title), std::nullopt, std::nullopt, true,
       std::move(target), std::move(onDismiss));
}

void OBToastManager::dismiss(const std::string& id) {
  List list = toasts_.value();
  auto it = std::find_if(list.begin(), list.end(), [&](const ToastItem& t) { return t.id == id; });
  if (it == list.end()) return;
  List removed{*it};
  list.erase(it);
  toasts_.set(list);
  release(removed);
  if (removed.front().onDismiss) removed.front().onDismiss();
}

void OBToastManager::dismissAll(const std::optional<std::string>& target) {
  List list = toasts_.value();
  List removed, kept;
  for (auto& t : list) {
    if (!target || t.target == target) {
      removed.push_back(std::move(t));
    } else {
      kept.push_back(std::move(t));
    }
  }
  if (!target || !removed.empty()) toasts_.set(kept);
  release(removed);
  for (const auto& t : removed) {
    if (t.onDismiss) t.onDismiss();
  }
}

void OBToastManager::release(const List& removed) {
  for (const auto& t : removed) timers_.erase(t.id);
}

}  // namespace ob::ui
