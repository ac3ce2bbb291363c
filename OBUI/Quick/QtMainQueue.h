#pragma once
// Binds OBCore's main queue to the Qt event loop: posted work runs on the GUI thread, in
// order, from the event loop. Install it once at start, before anything takes the queue:
//   ob::MainQueue::install(std::make_shared<ob::ui::QtMainQueue>());

#include <QObject>
#include <QPointer>

#include "OBCore/Concurrency/MainQueue.h"

namespace ob::ui {

class QtMainQueue final : public MainQueue {
 public:
  /// Work runs in the thread of `context` (default: the application object).
  explicit QtMainQueue(QObject* context = nullptr);
  void post(Task task) override;
  bool isMainThread() const override;

 private:
  QPointer<QObject> context_;
};

}  // namespace ob::ui
