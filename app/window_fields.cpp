#include "app/window_fields.h"

#include <QCoreApplication>
#include <QThread>

#include "app/gbk_text.h"
#include "app/main_window.h"

namespace marrowleaf {

std::string WindowFields::ReadField(RuleField field) {
  std::string text;
  OnWindowThread([&](MainWindow& window) { text = window.FieldText(field); });
  return text;
}

std::vector<RuleSetting> WindowFields::ReadSettings() {
  std::vector<RuleSetting> settings;
  OnWindowThread([&](MainWindow& window) { settings = window.ExtraSettings(); });
  return settings;
}

void WindowFields::SetStatus(const std::string& gbkText) {
  OnWindowThread([&](MainWindow& window) { window.SetStatus(FromGbk(gbkText)); });
}

void WindowFields::OnCatalogFetch(const std::string&) {
  catalog_found_ = false;
  OnWindowThread([](MainWindow& window) { window.ShowCatalogFetch(); });
}

void WindowFields::OnCatalog(int chapters) {
  catalog_found_ = true;
  OnWindowThread([&](MainWindow& window) { window.ShowCatalog(chapters); });
}

void WindowFields::OnRetry(const std::string&, int next_try, int tries,
                           const PageFailure& failure) {
  QString why = FromGbk(FailureText(failure));
  OnWindowThread([&](MainWindow& window) {
    window.ShowRetry(!catalog_found_, next_try, tries, why);
  });
}

void WindowFields::OnChapter(const ChapterProgress& progress) {
  QString title = FromGbk(progress.title);
  OnWindowThread([&](MainWindow& window) {
    window.ShowChapter(progress.number, progress.total, title, progress.failed());
  });
}

void WindowFields::OnWindowThread(const std::function<void(MainWindow&)>& action) {
  // The application object outlives every window, so it is the call's
  // receiver; whether the window still exists is asked on its own thread,
  // where it can be destroyed.
  QCoreApplication* app = QCoreApplication::instance();
  if (app == nullptr) return;
  auto run = [this, &action] {
    if (MainWindow* window = window_.data()) action(*window);
  };
  if (QThread::currentThread() == app->thread()) {
    run();
  } else {
    QMetaObject::invokeMethod(app, run, Qt::BlockingQueuedConnection);
  }
}

}  // namespace marrowleaf
