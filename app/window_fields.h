// Gives a download worker the main window's boxes and status label from the
// worker's own thread. Every access is carried out on the window's thread,
// and the call returns only when it is done. Once the window is gone, reads
// give the empty text and status changes are dropped.
//
// Make it on the window's thread; use it from any other thread (on the
// window's thread itself it works directly). The window's thread must keep
// running its event loop while a worker waits on it.
#ifndef MARROWLEAF_APP_WINDOW_FIELDS_H_
#define MARROWLEAF_APP_WINDOW_FIELDS_H_

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "download/worker.h"

namespace marrowleaf {

// What a window shows of a download, and the boxes the download reads.
// Called on the window's thread only.
class DownloadView {
 public:
  virtual ~DownloadView() = default;
  // The text of the box that holds `field`, as GBK with CR LF line breaks.
  virtual std::string FieldText(RuleField field) const = 0;
  // The rule's settings after its eight fields (GBK).
  virtual std::vector<RuleSetting> ExtraSettings() const = 0;
  virtual void SetStatus(const QString& text) = 0;
  virtual void ShowCatalogFetch() = 0;
  virtual void ShowRetry(bool catalog, int next_try, int tries, const QString& failure) = 0;
  virtual void ShowCatalog(int chapters) = 0;
  virtual void ShowChapter(int number, int total, const QString& title, bool failed) = 0;
};

class WindowFields : public RuleFieldSource, public StatusSink {
 public:
  // `view` is `window` itself, seen through what a download needs of it.
  WindowFields(QObject* window, DownloadView* view) : window_(window), view_(view) {}

  // GBK text of the box, line breaks as CR LF.
  std::string ReadField(RuleField field) override;
  // The settings 更多规则 holds.
  std::vector<RuleSetting> ReadSettings() override;
  // Shows `gbkText` in 进度_标签.
  void SetStatus(const std::string& gbkText) override;
  // The steps, shown in 进度_标签 and the progress bar.
  void OnCatalogFetch(const std::string& address) override;
  void OnCatalog(int chapters) override;
  void OnRetry(const std::string& address, int next_try, int tries,
               const PageFailure& failure) override;
  void OnChapter(const ChapterProgress& progress) override;

 private:
  // Runs `action` on the window's thread with the window, if it still
  // exists, and waits for it.
  void OnWindowThread(const std::function<void(DownloadView&)>& action);

  QPointer<QObject> window_;
  DownloadView* view_;
  bool catalog_found_ = false;  // retries after it are of chapter pages
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_WINDOW_FIELDS_H_
