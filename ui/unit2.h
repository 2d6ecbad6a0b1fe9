#pragma once
// TForm2: the surface scan window. Shows the chosen drive and range, runs the scan on a
// worker thread with the start/stop button, shows the running figures, the bad-sector log,
// the block map with its legend and hover hints and the progress gauge, asks about the
// report after every scan and saves a picture of itself as JPEG or BMP.
#include <QDialog>
#include <QImage>
#include <QPoint>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>

#include "ui/widgets/borderless_dialog.h"
#include "device/system_drives.h"
#include "platform/machine.h"
#include "scan/scan_report.h"
#include "scan/surface_scan.h"
#include "ui/unit1.h"
#include "ui/unit2_observer.h"
#include "ui/widgets/save_dialog.h"

class QCheckBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QTimer;
class QToolButton;

namespace ui {

class TBitmapHintWindow;
class TCGauge;
class TJvThread;
class TMapPanel;
class TShape;

class TForm2 : public TBorderlessDialog, private ScanDisplay {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 640;
  static constexpr int kClientHeight = 480;
  static constexpr int kStatisticsMs = 1000;
  static constexpr int kRepaintMs = 50;
  static constexpr int kHintPauseMs = 500;
  static constexpr int kHintReshowMs = 100;
  static constexpr int kHintHideMs = 3000;
  static constexpr int kExportWaitMs = 1000;

  // `form1` is the main window that opens this one (none in some tests).
  explicit TForm2(platform::Machine& machine, TForm1* form1 = nullptr);
  ~TForm2() override;

  // The main window's hook: takes the chosen drive's record from the inventory and shows
  // this window modally with the request. Returns when the window has closed.
  void ShowModalFor(const ScanRequest& request);
  // The inputs without the main window: the request and the chosen drive's record. The
  // next showing prepares the window for them.
  void SetInputs(const ScanRequest& request, const device::_DRIVES_INFO& drive);

  [[nodiscard]] bool Scanning() const { return scanning_; }

  // The scan state (BlockHints, BadLog, ReportLines and the rest), owned by this window.
  scan::ScanState State;
  // Report and image files (report question, "JPG", "BMP").
  TSaveDialog SaveDialog1;
  // The wait after the image dialog, so that it has vanished before the picture is taken.
  void PumpMessagesFor(std::uint32_t milliseconds);

  // Controls, by their designer names.
  QLabel* Image2 = nullptr;  // the skin
  QFrame* Panel1 = nullptr;
  QToolButton* SpeedButton2 = nullptr;  // "X"
  QLabel* Image1 = nullptr;             // drive icon
  QLabel* Label6 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Label7 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;
  TShape* Shape3 = nullptr;
  QLabel* Label4 = nullptr;
  QPlainTextEdit* RichEdit1 = nullptr;
  TShape* Shape5 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label15 = nullptr;
  QLabel* Label18 = nullptr;
  QLabel* Label17 = nullptr;
  TShape* Shape6 = nullptr;
  QLabel* Label19 = nullptr;
  TShape* Shape2 = nullptr;
  QCheckBox* CheckBox1 = nullptr;  // "오류알림"
  QLabel* Label11 = nullptr;
  QToolButton* SpeedButton1 = nullptr;  // "JPG"
  QToolButton* SpeedButton4 = nullptr;  // "BMP"
  QToolButton* SpeedButton3 = nullptr;  // "검사" / "정지"
  TShape* Shape1 = nullptr;
  QFrame* Panel4 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label12 = nullptr;
  std::array<QLabel*, 8> ps{};  // ps1 .. ps8
  QLabel* Panel3 = nullptr;     // "BAD"
  TMapPanel* Panel2 = nullptr;
  QLabel* Label2 = nullptr;
  TShape* Shape4 = nullptr;
  TCGauge* CGauge1 = nullptr;
  QCheckBox* CheckBox2 = nullptr;  // "정밀스캔", hidden
  QLabel* Label10 = nullptr;       // "후면검사", hidden
  TJvThread* JvThread1 = nullptr;
  QTimer* JvThreadTimer1 = nullptr;  // statistics
  QTimer* JvTTimer2 = nullptr;       // map repaint
  std::array<QPixmap, 3> ImageList1;
  TBitmapHintWindow* HintWindow = nullptr;

  // Event handlers.
  void FormActivate();
  void SpeedButton3Click();
  void SpeedButton2Click();
  void Label11Click();
  void Label10Click();
  void SpeedButton1Click();
  void SpeedButton4Click();
  void Panel2MouseMove(int x, int y, QPoint global);
  void JvThreadTimer1Timer();
  void JvTTimer2Timer();

  // Parts of the scan and its aftermath.
  void JvThread1Begin();
  void JvThread1Execute();
  void JvThread1FinishAll();
  void AskForReport();
  void WriteScanReport(const QString& fileName);
  [[nodiscard]] bool ExportWindowImage(const QString& kind);

  // The panel's current hint text ("" when hints are off).
  [[nodiscard]] QString Panel2Hint() const { return panel2Hint_; }
  // Where the scan's display calls land (queued from the worker); tests call it directly
  // to show chosen texts.
  [[nodiscard]] ScanDisplay& Display() { return *this; }
  // The longest time the worker's queued calls held this thread in one go (bench figure).
  [[nodiscard]] std::int64_t LongestDrainSliceMs() const { return observer_->LongestSliceMs(); }

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void CloseByX() override { SpeedButton2Click(); }

 private:
  void BuildControls();
  void BuildFigures();
  void BuildButtons();
  void BuildMapArea();
  // The log's font: the largest up to its own in which the range's widest line fits.
  void FitLogToRange();
  void Panel1MouseDown(QMouseEvent* event);
  [[nodiscard]] scan::ReportInputs CollectReportInputs() const;
  void ShowBlockHint();
  void HideBlockHint();
  [[nodiscard]] QPixmap ChosenDriveIcon() const;

  // ScanDisplay: the observer's calls, on this thread.
  void ShowLabel(scan::ScanLabel label, const QString& text) override;
  void PaintMapCell(int cell, std::uint32_t colour) override;
  void RefreshMapPanel() override;
  void SetGaugeMaximum(std::int64_t maximum) override;
  void StepGaugeOnce() override;
  void AppendLogLine(const QString& line) override;
  [[nodiscard]] bool AskBadBlockQuestion() override;
  void ShowAlertOption(bool on) override;
  void ShowButtonCaption(const QString& caption) override;
  void ShowNotice(const scan::ScanNotice& notice) override;

  platform::Machine& machine_;
  TForm1* form1_;
  std::unique_ptr<QueuedScanObserver> observer_;
  ScanRequest request_;
  device::_DRIVES_INFO drive_;
  bool scanPrepared_ = false;   // inputs were given (the main window's ScanPrepared)
  bool prepareOnShow_ = false;  // this showing has not been prepared yet
  bool scanning_ = false;
  bool finishPending_ = false;  // the worker ended while a queued call showed a dialog
  // Hover hints.
  QString panel2Hint_;
  QString shownHint_;
  QPoint hintCursor_;
  QPoint shownCursor_;
  QTimer* hintPauseTimer_ = nullptr;
  QTimer* hintHideTimer_ = nullptr;
};

}  // namespace ui
