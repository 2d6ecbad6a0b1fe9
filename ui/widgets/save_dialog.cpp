#include "ui/widgets/save_dialog.h"

#include <QAbstractFileIconProvider>
#include <algorithm>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QStringList>
#include <QTreeView>

namespace ui {

namespace {

class KoreanFileKinds final : public QAbstractFileIconProvider {
 public:
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return QString::fromUtf8("폴더");
    const QString suffix = info.suffix();
    return suffix.isEmpty() ? QString::fromUtf8("파일") : suffix.toUpper() + QString::fromUtf8(" 파일");
  }
};

}  // namespace

// Only the dialog Qt draws itself takes these; a desktop's own dialog speaks its language.
void PrepareFileDialog(QFileDialog& dialog) {
  // The dialog does not own its provider; one for the program's life serves every dialog.
  static KoreanFileKinds kinds;
  dialog.setIconProvider(&kinds);
  dialog.resize(std::max(dialog.width(), 720), std::max(dialog.height(), 420));
  if (auto* details = dialog.findChild<QTreeView*>("treeView")) {
    // Name stretches; size, kind and date take the room their text needs.
    QHeaderView* header = details->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int column = 1; column < header->count(); ++column)
      header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
  }
}

QString TSaveDialog::WithDefaultExt(const QString& name) const {
  if (name.isEmpty() || DefaultExt.isEmpty()) return name;
  const QFileInfo info(name);
  if (!info.suffix().isEmpty()) return name;
  return name + '.' + DefaultExt;
}

QStringList TSaveDialog::NameFilters() const {
  const QStringList parts = Filter.split('|');
  QStringList filters;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    // The caption already names its pattern in brackets; the real pattern goes after it
    // and the dialog hides it (HideNameFilterDetails), so the caption shows as it is.
    filters << QString("%1 (%2)").arg(parts[i], QString(parts[i + 1]).replace(';', ' '));
  }
  return filters;
}

bool TSaveDialog::Execute(QWidget* parent) {
  std::optional<QString> chosen;
  if (Respond) {
    chosen = Respond(*this);
  } else {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setNameFilters(NameFilters());
    dialog.setDefaultSuffix(DefaultExt);
    PrepareFileDialog(dialog);
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().front();
  }
  if (!chosen || chosen->isEmpty()) return false;
  FileName = WithDefaultExt(*chosen);
  return true;
}

}  // namespace ui
