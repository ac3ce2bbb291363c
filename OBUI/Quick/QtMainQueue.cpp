#include "OBUI/Quick/QtMainQueue.h"

#include <QCoreApplication>
#include <QThread>

namespace ob::ui {

QtMainQueue::QtMainQueue(QObject* context) : context_(context ? context : QCoreApplication::instance()) {}

void QtMainQueue::post(Task task) {
  QObject* context = context_.data();
  if (!context) return;  // the application is gone: nothing can run any more
  QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection);
}

bool QtMainQueue::isMainThread() const {
  const QObject* context = context_.data();
  return context && QThread::currentThread() == context->thread();
}

}  // namespace ob::ui
