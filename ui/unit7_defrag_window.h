#pragma once
// The output of a file system's own defragmenter, started by the storage status window: the
// command, its live output (read-only) and, at the end, how it ended. The tool runs with
// the administrator's rights that pkexec obtains, so once it runs this program can neither
// stop it nor should it: the window stays until the tool has ended, and says so. Before the
// tool starts, the authentication dialog's own cancel ends it.
#include <QDialog>
#include <QProcess>
#include <QStringDecoder>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ui {

class TDefragWindow : public QDialog {
  Q_OBJECT
 public:
  // `argv`: the program by its absolute path and its arguments, started as they are.
  TDefragWindow(const std::vector<std::string>& argv, const QString& volume, QWidget* parent = nullptr);
  ~TDefragWindow() override;

  [[nodiscard]] bool Running() const;
  [[nodiscard]] QString Output() const;
  [[nodiscard]] QString Status() const;
  // Escape: ignored while the tool runs.
  void reject() override;

  QLabel* Command = nullptr;
  QPlainTextEdit* OutputText = nullptr;
  QLabel* StatusLabel = nullptr;
  QPushButton* CloseButton = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void Start();
  void ReadOutput();
  void Ended(int exitCode, QProcess::ExitStatus status);
  void StartFailed(QProcess::ProcessError error);
  void Append(const QString& text);
  void SetStatus(const QString& text);

  std::vector<std::string> argv_;
  QProcess process_;
  QStringDecoder decoder_{QStringDecoder::System};
  bool started_ = false;
  bool overwriteLine_ = false;  // a carriage return: the next text replaces the last line
};

}  // namespace ui
