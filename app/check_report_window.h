// The report of 检查规则: what the rule tester found, line by line as the
// command line's `check` prints it, under a summary in Chinese that names
// the fields at fault. A click on a line that belongs to a field (its
// marker, its near misses, its problem) asks for that field's box.
#ifndef MARROWLEAF_APP_CHECK_REPORT_WINDOW_H_
#define MARROWLEAF_APP_CHECK_REPORT_WINDOW_H_

#include <QLabel>
#include <QListWidget>
#include <QString>
#include <QWidget>
#include <optional>
#include <set>
#include <string_view>

#include "download/novel_rule.h"
#include "rules/rule_check.h"

namespace marrowleaf {

// The window's caption of a field: 目录地址, 目录头, ..., 内容尾.
QString FieldCaption(RuleField field);

// The fields the report finds fault with.
std::set<RuleField> FaultyFields(const RuleReport& report);

class CheckReportWindow : public QWidget {
  Q_OBJECT

 public:
  // A window of its own that closes with `parent`.
  explicit CheckReportWindow(QWidget* parent);

  // Shows `report` (replacing the one shown before).
  void ShowReport(const RuleReport& report);

  QLabel* 结论_标签;
  QListWidget* 报告_列表;

 signals:
  // A line about `field` (a RuleField's number) was clicked.
  void fieldChosen(int field);
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_CHECK_REPORT_WINDOW_H_
