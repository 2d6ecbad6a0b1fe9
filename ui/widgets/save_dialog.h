#pragma once
// The save dialog: a filter of caption|pattern pairs, a default extension added to a name
// typed without one, and the file name, kept from one use to the next. Tests answer it
// through Respond instead of the user.
#include <QString>
#include <functional>
#include <optional>

class QFileDialog;
class QWidget;

namespace ui {

class TSaveDialog {
 public:
  QString DefaultExt;  // without the dot
  QString Filter;      // "Text file(*.txt)|*.txt|All files(*.*)|*.*"
  QString FileName;    // the name shown when the dialog opens; the chosen one afterwards

  // Answers in place of the user: the chosen name, or nullopt for Cancel.
  using Responder = std::function<std::optional<QString>(const TSaveDialog& dialog)>;
  Responder Respond;

  // Shows the dialog; true when a name was chosen (FileName holds it), false for Cancel.
  [[nodiscard]] bool Execute(QWidget* parent);

  // The name with the default extension added when it has none.
  [[nodiscard]] QString WithDefaultExt(const QString& name) const;
  // The filter as the file dialog's name filters, each showing its caption only.
  [[nodiscard]] QStringList NameFilters() const;
};

// Korean kinds in the file list ("폴더", "TXT 파일"), which Qt's own catalogue leaves in
// English, and a detail view whose columns show their whole text.
void PrepareFileDialog(QFileDialog& dialog);

}  // namespace ui
