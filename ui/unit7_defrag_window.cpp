/*
 * Runs one command as a child process and shows its output live in a dialog that cannot be closed
 * before the process has ended. The first show event starts it; each read is decoded and appended,
 * with carriage returns redrawing the last line. Either Ended or StartFailed then sets the closing
 * status and enables the close button. Decoder state and the pending overwrite are kept between
 * reads, since a read may stop anywhere.
 */
#include "ui/unit7_defrag_window.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include "ui/qt_text.h"

namespace ui {

namespace {

constexpr int kMaxLines = 20000;  // a long run keeps its last lines
constexpr const char* kRunning =
    "조각모음이 진행 중입니다. 관리자 권한으로 실행되므로 중간에 멈출 수 없으며, 끝나면 창을 닫을 수 있습니다.";
constexpr const char* kFinished = "조각모음이 끝났습니다.";
constexpr const char* kFailedCode = "조각모음이 오류로 끝났습니다. (종료 코드 %1)";
constexpr const char* kCrashed = "조각모음 프로그램이 비정상적으로 끝났습니다.";
constexpr const char* kNotStarted = "조각모음 프로그램을 시작하지 못했습니다. (%1)";
// pkexec's own exit codes: the authentication dialog was dismissed, or no authorisation.
constexpr const char* kAuthDismissed = "관리자 인증이 취소되어 조각모음을 실행하지 않았습니다.";
constexpr const char* kNotAuthorised = "관리자 인증을 받지 못해 조각모음을 실행하지 않았습니다. (종료 코드 127)";

// The full path is compared because exit codes 126 and 127 have their special meaning only when
// pkexec itself was the program started.
bool ThroughPkexec(const std::vector<std::string>& argv) {
  return !argv.empty() && (argv.front() == "/usr/bin/pkexec" || argv.front() == "/bin/pkexec");
}

// For the displayed command line only; the process gets its arguments unquoted. An empty word
// appears as '' so that it can be seen.
QString Quoted(const std::string& word) {
  const QString w = U(word);
  return w.contains(' ') || w.isEmpty() ? "'" + w + "'" : w;
}

}  // namespace

TDefragWindow::TDefragWindow(const std::vector<std::string>& argv, const QString& volume, QWidget* parent)
    : QDialog(parent), argv_(argv) {
  setObjectName("DefragWindow");
  setWindowTitle(U("조각모음 - ") + volume);
  setModal(true);
  resize(560, 360);

  QStringList words;
  for (const std::string& word : argv_) words << Quoted(word);
  Command = new QLabel(words.join(' '), this);
  Command->setObjectName("Command");
  Command->setWordWrap(true);
  Command->setTextInteractionFlags(Qt::TextSelectableByMouse);

  OutputText = new QPlainTextEdit(this);
  OutputText->setObjectName("OutputText");
  OutputText->setReadOnly(true);
  // Beyond this count the editor drops its oldest lines, which bounds the memory a long run takes.
  OutputText->setMaximumBlockCount(kMaxLines);
  OutputText->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));

  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName("StatusLabel");
  StatusLabel->setWordWrap(true);

  CloseButton = new QPushButton(U("닫기"), this);
  CloseButton->setObjectName("CloseButton");
  CloseButton->setEnabled(false);
  connect(CloseButton, &QPushButton::clicked, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(Command);
  layout->addWidget(OutputText, 1);
  layout->addWidget(StatusLabel);
  layout->addWidget(CloseButton, 0, Qt::AlignRight);

  // Error output arrives through the standard output channel, so one handler and one decoder serve
  // both.
  process_.setProcessChannelMode(QProcess::MergedChannels);
  // A tool that asks a question reads end of file here instead of waiting for an answer nobody can
  // type.
  process_.setStandardInputFile(QProcess::nullDevice());
  connect(&process_, &QProcess::readyReadStandardOutput, this, &TDefragWindow::ReadOutput);
  connect(&process_, &QProcess::finished, this, &TDefragWindow::Ended);
  connect(&process_, &QProcess::errorOccurred, this, &TDefragWindow::StartFailed);
}

// process_ is a member and is destroyed after this body, so a signal it sent then would reach a
// half-destroyed window.
TDefragWindow::~TDefragWindow() {
  // Only reached once the tool has ended (the window does not close before); the pipes go
  // with it.
  process_.disconnect(this);
}

bool TDefragWindow::Running() const { return process_.state() != QProcess::NotRunning; }
QString TDefragWindow::Output() const { return OutputText->toPlainText(); }
QString TDefragWindow::Status() const { return StatusLabel->text(); }

void TDefragWindow::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // A dialog can be shown more than once, but the command must run only once.
  if (!started_) Start();
}

void TDefragWindow::Start() {
  started_ = true;
  if (argv_.empty()) {
    StartFailed(QProcess::FailedToStart);
    return;
  }
  QStringList arguments;
  for (std::size_t i = 1; i < argv_.size(); ++i) arguments << U(argv_[i]);
  // Set before start(), which may report a failure from within the call; set afterwards, this text
  // would replace that message.
  SetStatus(U(kRunning));
  // The program by its path and each argument as it is: no shell reads them.
  process_.start(U(argv_.front()), arguments, QIODevice::ReadOnly);
}

// The decoder keeps an incomplete multibyte character until the next read brings the rest of it.
void TDefragWindow::ReadOutput() { Append(decoder_.decode(process_.readAllStandardOutput())); }

// Tools redraw their progress line with a carriage return: the line is replaced, not repeated.
void TDefragWindow::Append(const QString& text) {
  // A cursor of its own, so that appending leaves the user's selection alone.
  QTextCursor cursor(OutputText->document());
  cursor.movePosition(QTextCursor::End);
  QString run;
  // The old line is removed only when new text is there to replace it, so the last progress line
  // survives a final carriage return. For "10%\r20%\n", 10% is written, the return sets the flag,
  // 20% replaces it and the line feed opens a new line.
  const auto flush = [&] {
    if (run.isEmpty()) return;
    if (overwriteLine_) {
      cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      overwriteLine_ = false;
    }
    cursor.insertText(run);
    run.clear();
  };
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c == '\r') {
      flush();
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF: a plain line end
      overwriteLine_ = true;
    } else if (c == '\n') {
      flush();
      // Also covers a CR LF split across two reads: the return has set the flag, and it is dropped
      // here before any text is removed.
      overwriteLine_ = false;
      cursor.insertBlock();
    } else {
      run += c;
    }
  }
  flush();
  OutputText->verticalScrollBar()->setValue(OutputText->verticalScrollBar()->maximum());
}

void TDefragWindow::Ended(int exitCode, QProcess::ExitStatus status) {
  // Takes what is still in the pipe before the status is set. A crash is tested first because the
  // exit code means nothing then. Code 126 reads as a dismissed authentication through pkexec, but
  // as a plain failure with its number from a tool started directly.
  Append(decoder_.decode(process_.readAllStandardOutput()));
  if (status == QProcess::CrashExit)
    SetStatus(U(kCrashed));
  else if (exitCode == 0)
    SetStatus(U(kFinished));
  else if (ThroughPkexec(argv_) && exitCode == 126)
    SetStatus(U(kAuthDismissed));
  else if (ThroughPkexec(argv_) && exitCode == 127)
    SetStatus(U(kNotAuthorised));
  else
    SetStatus(U(kFailedCode).arg(exitCode));
  CloseButton->setEnabled(true);
}

void TDefragWindow::StartFailed(QProcess::ProcessError error) {
  // Only a failed start comes without a finished signal, so only then must the button be enabled
  // here.
  if (error != QProcess::FailedToStart) return;  // the end is told by Ended
  SetStatus(U(kNotStarted).arg(process_.errorString()));
  CloseButton->setEnabled(true);
}

void TDefragWindow::SetStatus(const QString& text) { StatusLabel->setText(text); }

void TDefragWindow::closeEvent(QCloseEvent* e) {
  // Stops the title bar's close button, while reject() does the same for Escape.
  if (Running()) {
    e->ignore();
    return;
  }
  QDialog::closeEvent(e);
}

void TDefragWindow::reject() {
  if (!Running()) QDialog::reject();
}

}  // namespace ui
