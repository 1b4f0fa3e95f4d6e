/*
 * Builds the 更多规则 dialog over a copy of a rule's settings and turns its boxes back into settings.
 * The constructor fills the line boxes straight from the stored values, while the caps, removal
 * lines and clean-text switch come through ReadRuleSettings. Settings() starts from the stored
 * copy and overwrites only the keys the window shows, so keys it does not know pass through
 * unchanged. done() runs Settings() through RuleSettingsProblem before 确定 may close the window,
 * and shows any problem in 提示_标签 instead.
 */
#include "app/more_rules_window.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QFormLayout>
#include <QVBoxLayout>

#include "app/gbk_text.h"
#include "download/rule_settings.h"

namespace marrowleaf {

using namespace Qt::StringLiterals;

namespace {

// The key constants are UTF-8 and serve as row captions, while the values are stored as GBK and
// need FromGbk/ToGbk.
QString Key(std::string_view utf8_key) {
  return QString::fromUtf8(utf8_key.data(), static_cast<qsizetype>(utf8_key.size()));
}

// A key that is not set leaves the box empty, so the placeholder example shows through.
QLineEdit* MakeLine(QWidget* parent, const QString& name, const QString& example,
                    const std::vector<RuleSetting>& settings, std::string_view key) {
  auto* line = new QLineEdit(parent);
  line->setObjectName(name);
  line->setPlaceholderText(example);
  if (const std::string* value = FindSetting(settings, key)) line->setText(FromGbk(*value));
  return line;
}

// QSpinBox clamps any value outside 1..kMaxPageCap, so a stored cap beyond that range is shown,
// and later written, as the nearest bound.
QSpinBox* MakeCap(QWidget* parent, const QString& name, int value) {
  auto* box = new QSpinBox(parent);
  box->setObjectName(name);
  box->setRange(1, kMaxPageCap);
  box->setValue(value);
  box->setSuffix(u" 页"_s);
  return box;
}

}  // namespace

MoreRulesWindow::MoreRulesWindow(QWidget* parent, std::vector<RuleSetting> settings)
    : QDialog(parent), settings_(std::move(settings)) {
  setObjectName(u"更多规则"_s);
  setWindowTitle(u"更多规则"_s);
  // Read once here for the caps, the removal lines and the clean-text switch; the other boxes look
  // their keys up directly in settings_.
  const RuleSettings read = ReadRuleSettings(settings_);
  章节下页_编辑框 = MakeLine(this, u"章节下页_编辑框"_s, u"例：<a id=\"next_url\" href=\"[^\"]+\">"_s,
                             settings_, kChapterNextKey);
  同章地址_编辑框 = MakeLine(this, u"同章地址_编辑框"_s,
                             u"auto：同一地址加页码（_2、-2、/2、?page=2）"_s, settings_,
                             kSameChapterKey);
  章节页上限_数值框 = MakeCap(this, u"章节页上限_数值框"_s, read.chapter_page_cap);
  目录下页_编辑框 = MakeLine(this, u"目录下页_编辑框"_s, u"例：<a href=\"([^\"]+)\">下一页"_s,
                             settings_, kCatalogNextKey);
  目录分页_编辑框 = MakeLine(this, u"目录分页_编辑框"_s, u"例：/book/12/index_\\d+\\.html"_s,
                             settings_, kCatalogPagesKey);
  目录页上限_数值框 = MakeCap(this, u"目录页上限_数值框"_s, read.catalog_page_cap);
  净化_编辑框 = new QPlainTextEdit(this);
  净化_编辑框->setObjectName(u"净化_编辑框"_s);
  净化_编辑框->setPlaceholderText(u"每行一个正则式，匹配的文字从正文中删去，例：一秒记住【[^】]*】"_s);
  QStringList purges;
  for (const std::string& purge : read.purges) purges << FromGbk(purge);
  // One removal expression per line, in the order ReadRuleSettings gave them.
  净化_编辑框->setPlainText(purges.join(u'\n'));
  净化文本_复选框 = new QCheckBox(u"净化文本：只留段落，去掉标签、脚本和字符实体"_s, this);
  净化文本_复选框->setObjectName(u"净化文本_复选框"_s);
  净化文本_复选框->setChecked(read.clean_text);
  提示_标签 = new QLabel(this);
  提示_标签->setObjectName(u"提示_标签"_s);
  提示_标签->setWordWrap(true);

  auto* form = new QFormLayout;
  form->addRow(Key(kChapterNextKey), 章节下页_编辑框);
  form->addRow(Key(kSameChapterKey), 同章地址_编辑框);
  form->addRow(Key(kChapterPageCapKey), 章节页上限_数值框);
  form->addRow(Key(kCatalogNextKey), 目录下页_编辑框);
  form->addRow(Key(kCatalogPagesKey), 目录分页_编辑框);
  form->addRow(Key(kCatalogPageCapKey), 目录页上限_数值框);
  form->addRow(Key(kPurgeKey), 净化_编辑框);
  form->addRow(QString(), 净化文本_复选框);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setText(u"确定"_s);
  buttons->button(QDialogButtonBox::Cancel)->setText(u"取消"_s);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(提示_标签);
  layout->addWidget(buttons);
  // 560 wide, and just tall enough for the rows, the hint label and the buttons.
  resize(560, sizeHint().height());
}

std::vector<RuleSetting> MoreRulesWindow::Settings() const {
  std::vector<RuleSetting> settings = settings_;
  auto line = [](const QLineEdit* edit) { return ToGbk(edit->text().trimmed()); };
  // A cap left at its default yields an empty string, which PutSetting is given in place of a
  // number; e.g. the chapter cap at kDefaultChapterPageCap writes nothing, while any other value
  // writes its digits.
  auto cap = [](const QSpinBox* box, int fallback) {
    return box->value() == fallback ? std::string() : std::to_string(box->value());
  };
  PutSetting(&settings, kChapterNextKey, line(章节下页_编辑框));
  PutSetting(&settings, kSameChapterKey, line(同章地址_编辑框));
  PutSetting(&settings, kChapterPageCapKey, cap(章节页上限_数值框, kDefaultChapterPageCap));
  PutSetting(&settings, kCatalogNextKey, line(目录下页_编辑框));
  PutSetting(&settings, kCatalogPagesKey, line(目录分页_编辑框));
  PutSetting(&settings, kCatalogPageCapKey, cap(目录页上限_数值框, kDefaultCatalogPageCap));
  // Removal lines are a repeated key: the stored ones are cleared first, then every non-blank box
  // line is appended as its own setting, untrimmed, in box order and at the end of the list.
  PutSetting(&settings, kPurgeKey, std::string());
  for (const QString& purge : 净化_编辑框->toPlainText().split(u'\n')) {
    if (!purge.trimmed().isEmpty()) settings.push_back({ToGbk(Key(kPurgeKey)), ToGbk(purge)});
  }
  // The switch is written when checked, or when the key already existed so that a switch turned
  // off stays written as off; unchecked with no existing key writes nothing.
  PutSetting(&settings, kCleanTextKey,
             净化文本_复选框->isChecked() || FindSetting(settings, kCleanTextKey) != nullptr
                 ? SwitchValue(净化文本_复选框->isChecked())
                 : std::string());
  return settings;
}

// Only 确定 is checked; 取消 and closing the window always close. A problem keeps the dialog open with
// the old settings untouched, since the caller reads Settings() only afterwards.
void MoreRulesWindow::done(int result) {
  if (result == QDialog::Accepted) {
    std::string problem = RuleSettingsProblem(Settings());
    if (!problem.empty()) {
      提示_标签->setText(QString::fromStdString(problem));
      return;
    }
  }
  QDialog::done(result);
}

}  // namespace marrowleaf
