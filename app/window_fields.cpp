/*
 * Bridges a download worker to the window. Each source or sink call becomes a lambda that
 * OnWindowThread runs on the application's thread, blocking the worker until it finishes. GBK text
 * is converted to QString on the caller's thread before the hop. catalog_found_ records whether
 * the catalog step has finished.
 */
#include "app/window_fields.h"

#include <QCoreApplication>
#include <QThread>

#include "app/gbk_text.h"

namespace marrowleaf {

std::string WindowFields::ReadField(RuleField field) {
  std::string text;
  OnWindowThread([&](DownloadView& window) { text = window.FieldText(field); });
  return text;
}

std::vector<RuleSetting> WindowFields::ReadSettings() {
  std::vector<RuleSetting> settings;
  OnWindowThread([&](DownloadView& window) { settings = window.ExtraSettings(); });
  return settings;
}

void WindowFields::SetStatus(const std::string& gbkText) {
  OnWindowThread([&](DownloadView& window) { window.SetStatus(FromGbk(gbkText)); });
}

void WindowFields::OnCatalogFetch(const std::string&) {
  // Reset on each catalog fetch, so retries before OnCatalog are reported as catalog retries.
  catalog_found_ = false;
  OnWindowThread([](DownloadView& window) { window.ShowCatalogFetch(); });
}

void WindowFields::OnCatalog(int chapters) {
  catalog_found_ = true;
  OnWindowThread([&](DownloadView& window) { window.ShowCatalog(chapters); });
}

void WindowFields::OnRetry(const std::string&, int next_try, int tries,
                           const PageFailure& failure) {
  // `why` is captured by reference, which holds because OnWindowThread waits for the action to
  // end.
  QString why = FromGbk(FailureText(failure));
  OnWindowThread([&](DownloadView& window) {
    window.ShowRetry(!catalog_found_, next_try, tries, why);
  });
}

void WindowFields::OnChapter(const ChapterProgress& progress) {
  QString title = FromGbk(progress.title);
  OnWindowThread([&](DownloadView& window) {
    window.ShowChapter(progress.number, progress.total, title, progress.failed());
  });
}

void WindowFields::OnWindowThread(const std::function<void(DownloadView&)>& action) {
  // The application object outlives every window, so it is the call's
  // receiver; whether the window still exists is asked on its own thread,
  // where it can be destroyed.
  QCoreApplication* app = QCoreApplication::instance();
  // With no application nothing runs, so reads return empty text or no settings.
  if (app == nullptr) return;
  auto run = [this, &action] {
    // view_ is the same object as window_, so it is used only while the guarded pointer is not
    // null.
    if (!window_.isNull()) action(*view_);
  };
  // Already on the application's thread the action runs directly, because a blocking queued call
  // to its own thread would deadlock.
  if (QThread::currentThread() == app->thread()) {
    run();
  } else {
    QMetaObject::invokeMethod(app, run, Qt::BlockingQueuedConnection);
  }
}

}  // namespace marrowleaf
