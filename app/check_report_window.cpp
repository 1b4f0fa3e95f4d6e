/*
 * Shows a rule report in a tool window. ShowReport writes a summary into 结论_标签 and adds one list
 * row per ReportLines entry. Each row that belongs to a field stores that field's number under
 * kFieldRole, and rows of fields FaultyFields picks out are drawn red. Clicking or activating a
 * tagged row emits fieldChosen with the stored number.
 */
#include "app/check_report_window.h"

#include <QFontDatabase>
#include <QVBoxLayout>
#include <string>

namespace marrowleaf {

using namespace Qt::Literals::StringLiterals;

namespace {

// This is a custom item-data role; a row never given it returns an invalid QVariant, which is how
// the handlers below skip untagged rows.
constexpr int kFieldRole = Qt::UserRole + 1;

}  // namespace

QString FieldCaption(RuleField field) {
  std::string_view label = RuleFieldLabel(field);
  // The label is a string_view, so it is copied by pointer and explicit length, without relying on
  // a terminating zero.
  return QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
}

std::set<RuleField> FaultyFields(const RuleReport& report) {
  std::set<RuleField> fields;
  for (const RuleProblem& problem : report.problems) {
    // Problems without a field are skipped. The set also drops duplicates, so the summary names
    // each field once, in ascending enum order.
    if (problem.field) fields.insert(*problem.field);
  }
  return fields;
}

CheckReportWindow::CheckReportWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      结论_标签(new QLabel(this)),
      报告_列表(new QListWidget(this)) {
  setObjectName(u"检查报告"_s);
  setWindowTitle(u"检查规则"_s);
  结论_标签->setObjectName(u"结论_标签"_s);
  结论_标签->setTextFormat(Qt::PlainText);
  结论_标签->setWordWrap(true);
  结论_标签->setTextInteractionFlags(Qt::TextSelectableByMouse);
  报告_列表->setObjectName(u"报告_列表"_s);
  报告_列表->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  报告_列表->setToolTip(u"单击某一栏的行，光标就到主窗口的那一栏"_s);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(结论_标签);
  layout->addWidget(报告_列表, 1);
  resize(640, 480);
  connect(报告_列表, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    QVariant field = item->data(kFieldRole);
    if (field.isValid()) emit fieldChosen(field.toInt());
  });
  // Activation by keyboard, or by a double click on some platforms, emits the same signal as a
  // click.
  connect(报告_列表, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    QVariant field = item->data(kFieldRole);
    if (field.isValid()) emit fieldChosen(field.toInt());
  });
}

void CheckReportWindow::ShowReport(const RuleReport& report) {
  QString summary = report.WouldDownload() ? u"规则可以下载。"_s : u"规则无法下载。"_s;
  std::set<RuleField> faulty = FaultyFields(report);
  if (!faulty.empty()) {
    QStringList names;
    for (RuleField field : faulty) names << FieldCaption(field);
    summary += u"有问题的栏：%1（已在主窗口标出；单击下面的行可转到该栏）"_s.arg(names.join(u"、"_s));
  }
  结论_标签->setText(summary);
  // Clearing first makes each call replace the previous report instead of appending to it.
  报告_列表->clear();
  for (const ReportLine& line : ReportLines(report)) {
    const std::optional<RuleField>& field = line.field;
    auto* item = new QListWidgetItem(
        QString::fromUtf8(line.text.data(), static_cast<qsizetype>(line.text.size())));
    if (field) {
      item->setData(kFieldRole, static_cast<int>(*field));
      item->setToolTip(FieldCaption(*field));
      if (faulty.count(*field) != 0) item->setForeground(QColor(180, 0, 0));
    }
    报告_列表->addItem(item);
  }
}

}  // namespace marrowleaf
