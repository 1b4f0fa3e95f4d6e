// 更多规则: a small window over the settings a rule file carries after its
// eight fields (chapters and catalogs over several pages, removal lines,
// clean text). It edits a copy: the settings it does not show (keys of later
// versions) are kept as they came, and the caller takes Settings() after 确定.
#ifndef MARROWLEAF_APP_MORE_RULES_WINDOW_H_
#define MARROWLEAF_APP_MORE_RULES_WINDOW_H_

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <vector>

#include "download/novel_rule.h"

namespace marrowleaf {

class MoreRulesWindow : public QDialog {
  Q_OBJECT

 public:
  // `settings`: the rule's settings (GBK), shown in the boxes.
  MoreRulesWindow(QWidget* parent, std::vector<RuleSetting> settings);

  // The settings as the boxes say, in place of the ones shown; the others
  // kept. An empty box, or a cap at its default, writes no line.
  std::vector<RuleSetting> Settings() const;

  QLineEdit* 章节下页_编辑框;
  QLineEdit* 同章地址_编辑框;
  QSpinBox* 章节页上限_数值框;
  QLineEdit* 目录下页_编辑框;
  QLineEdit* 目录分页_编辑框;
  QSpinBox* 目录页上限_数值框;
  QPlainTextEdit* 净化_编辑框;  // one removal expression a line
  QCheckBox* 净化文本_复选框;
  QLabel* 提示_标签;

 protected:
  void done(int result) override;

 private:
  std::vector<RuleSetting> settings_;
};

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_MORE_RULES_WINDOW_H_
