#include "app/detached_task.h"

#include <QCoreApplication>
#include <QPointer>
#include <exception>
#include <system_error>
#include <thread>

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

bool RunDetached(QObject* receiver, std::function<void()> work,
                 std::function<void(const QString& failure)> done) {
  QPointer<QObject> guard(receiver);
  auto run = [guard, work = std::move(work), done = std::move(done)] {
    QString failure;
    try {
      work();
    } catch (const std::exception& error) {
      failure = u"内部错误（%1）"_s.arg(QString::fromUtf8(error.what()));
    } catch (...) {
      failure = u"内部错误"_s;
    }
    // The application object outlives every window; whether the receiver
    // still exists is asked on its thread, where it can be destroyed.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, done, failure] {
          if (guard) done(failure);
        },
        Qt::QueuedConnection);
  };
  try {
    std::thread(std::move(run)).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

}  // namespace marrowleaf
