#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "OBCore/Concurrency/Clock.h"
#include "OBCore/Concurrency/MainQueue.h"
#include "OBUI/Toast/OBToastManager.h"

using namespace ob;
using namespace ob::ui;
using namespace std::chrono_literals;

namespace {

struct ToastFixture : ::testing::Test {
  ManualClock clock;
  ManualMainQueue queue;
  OBToastManager manager{clock, queue};
  std::vector<std::string> dismissed;

  std::function<void()> record(std::string name) {
    return [this, name] { dismissed.push_back(name); };
  }
  void advance(Clock::Duration d) {
    clock.advance(d);
    queue.drain();
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& t : manager.toasts()) out.push_back(t.message);
    return out;
  }
};

}  // namespace

TEST_F(ToastFixture, FourthToastPushesOutTheOldestWithoutItsCallback) {
  for (std::string m : {"A", "B", "C", "D"}) manager.showSuccess(m, "", std::nullopt, record(m));
  EXPECT_EQ(messages(), (std::vector<std::string>{"B", "C", "D"}));
  EXPECT_EQ(manager.pendingTimers(), 3u);  // A's timer went with A
  advance(4s);
  EXPECT_TRUE(manager.toasts().empty());
  EXPECT_EQ(dismissed, (std::vector<std::string>{"B", "C", "D"}));
  EXPECT_EQ(manager.pendingTimers(), 0u);
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ToastFixture, ExpiresAfterItsDurationOnTheMainQueue) {
  manager.show(OBToastStyle::warning, "w", std::nullopt, std::nullopt, 2.5, false, std::nullopt, record("w"));
  const auto item = manager.toasts().front();
  EXPECT_FALSE(item.isDismissible);
  EXPECT_EQ(item.id.size(), 36u);
  clock.advance(2499ms);
  queue.drain();
  EXPECT_EQ(manager.toasts().size(), 1u);
  clock.advance(1ms);
  EXPECT_EQ(manager.toasts().size(), 1u);  // the fire waits for the main queue
  queue.drain();
  EXPECT_TRUE(manager.toasts().empty());
  EXPECT_EQ(dismissed, (std::vector<std::string>{"w"}));
}

TEST_F(ToastFixture, DurationsThatStartNoTimer) {
  const double inf = std::numeric_limits<double>::infinity();
  for (double d : {0.0, -1.0, std::nan(""), inf, -inf, 1e300}) {
    manager.show(OBToastStyle::information, "x", std::nullopt, std::nullopt, d);
  }
  EXPECT_EQ(manager.toasts().size(), 3u);
  EXPECT_EQ(manager.pendingTimers(), 0u);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  manager.setDefaultDuration(0);
  manager.showError("e");
  manager.showInfo("i");
  EXPECT_EQ(clock.pendingTimers(), 0u);
  advance(24h);
  EXPECT_EQ(manager.toasts().size(), 3u);
}

TEST_F(ToastFixture, ShortcutsUseTheDefaultDurationAndAreDismissible) {
  manager.show(OBToastStyle::error, "long", std::nullopt, "icon.svg", 100.0, false);
  manager.setDefaultDuration(1.0);
  manager.showWarning("w", "Title", "dialog-1");
  const auto w = manager.toasts().back();
  EXPECT_EQ(w.style, OBToastStyle::warning);
  EXPECT_TRUE(w.isDismissible);
  EXPECT_FALSE(w.image);
  EXPECT_EQ(w.title, "Title");
  EXPECT_EQ(w.target, "dialog-1");
  advance(1s);
  EXPECT_EQ(messages(), (std::vector<std::string>{"long"}));
}

TEST_F(ToastFixture, ClosedBeforeItsTimerRunsTheCallbackOnce) {
  manager.showSuccess("s", "", std::nullopt, record("s"));
  manager.dismiss(manager.toasts().front().id);
  EXPECT_EQ(dismissed, (std::vector<std::string>{"s"}));
  EXPECT_EQ(manager.pendingTimers(), 0u);
  EXPECT_EQ(clock.pendingTimers(), 0u);
  advance(10s);
  EXPECT_EQ(dismissed.size(), 1u);
  manager.dismiss("not-an-id");
  EXPECT_EQ(dismissed.size(), 1u);
}

TEST_F(ToastFixture, DismissAllByTargetAndEverything) {
  manager.showInfo("d1", "", "dialog-1", record("d1"));
  manager.showInfo("u", "", std::nullopt, record("u"));
  manager.setMaxToasts(10);
  manager.showInfo("d2", "", "dialog-2", record("d2"));
  manager.showInfo("d1b", "", "dialog-1", record("d1b"));
  manager.dismissAll("dialog-1");
  EXPECT_EQ(messages(), (std::vector<std::string>{"u", "d2"}));
  EXPECT_EQ(dismissed, (std::vector<std::string>{"d1", "d1b"}));
  EXPECT_EQ(manager.pendingTimers(), 2u);
  manager.dismissAll("nobody");
  EXPECT_EQ(messages().size(), 2u);
  manager.dismissAll();
  EXPECT_TRUE(manager.toasts().empty());
  EXPECT_EQ(dismissed, (std::vector<std::string>{"d1", "d1b", "u", "d2"}));
  EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(ToastFixture, LoweredLimitRemovesOneAtATime) {
  for (std::string m : {"A", "B", "C"}) manager.showSuccess(m);
  manager.setMaxToasts(1);
  manager.showSuccess("D");
  EXPECT_EQ(messages(), (std::vector<std::string>{"B", "C", "D"}));
  manager.setMaxToasts(0);
  manager.dismissAll();
  manager.showSuccess("E");  // an empty list with a limit of 0 still takes the toast
  EXPECT_EQ(messages(), (std::vector<std::string>{"E"}));
}

TEST_F(ToastFixture, SubscribersSeeEachChangeAndIdsNeverRepeat) {
  std::vector<std::size_t> sizes;
  auto sub = manager.subscribe([&](const OBToastManager::List& l) { sizes.push_back(l.size()); });
  for (std::string m : {"A", "B", "C", "D"}) manager.showInfo(m, "", std::nullopt);
  // Initial delivery, three appends, then the push-out and the append as two changes.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{0, 1, 2, 3, 2, 3}));
  manager.showInfo("A");
  const auto list = manager.toasts();
  EXPECT_NE(list[0].id, list[2].id);
  EXPECT_FALSE(list[0] == list[1]);
}
