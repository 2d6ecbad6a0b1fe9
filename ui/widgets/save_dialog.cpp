#include "ui/widgets/save_dialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace ui {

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
    if (!FileName.isEmpty()) dialog.selectFile(FileName);
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) chosen = dialog.selectedFiles().front();
  }
  if (!chosen || chosen->isEmpty()) return false;
  FileName = WithDefaultExt(*chosen);
  return true;
}

}  // namespace ui
