// Long actions of the windows run on detached threads of their own: the
// window never waits for one, and closing it never blocks on one.
#ifndef MARROWLEAF_APP_DETACHED_TASK_H_
#define MARROWLEAF_APP_DETACHED_TASK_H_

#include <QObject>
#include <QString>
#include <functional>

namespace marrowleaf {

// Runs `work` on a detached thread, then `done` on the application's thread
// if `receiver` still exists by then. `failure` is empty when `work`
// returned; when it threw, it says so in Chinese (the exception's own text
// in parentheses). False, with nothing run, when no thread could be started.
// Call it on the application's thread.
bool RunDetached(QObject* receiver, std::function<void()> work,
                 std::function<void(const QString& failure)> done);

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_DETACHED_TASK_H_
