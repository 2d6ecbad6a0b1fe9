#pragma once
// TForm8: the read/write activity monitor (task 3). At the chosen interval it samples the
// performance counters of the chosen drive or volume on the user-interface thread, shows
// what changed in the list's figures row and lights the read and write lamps. It never
// reads or writes disk data; the counters need no rights.
#include <QDialog>
#include <QPoint>
#include <optional>

#include "ui/widgets/borderless_dialog.h"
#include "device/activity_monitor.h"
#include "platform/machine.h"

class QComboBox;
class QFrame;
class QLabel;
class QMouseEvent;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace ui {

class TForm1;

// A round lamp: a circle with a coloured pen, filled with its current colour.
class TLampShape : public QWidget {
  Q_OBJECT
 public:
  TLampShape(QWidget* parent, const QColor& pen);
  void SetBrushColor(const QColor& colour);
  [[nodiscard]] QColor BrushColor() const { return brush_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor pen_;
  QColor brush_ = Qt::white;
};

class TForm8 : public TBorderlessDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 640;
  static constexpr int kClientHeight = 240;
  static constexpr QRgb kReadLampOn = 0x00FF00;   // lime
  static constexpr QRgb kWriteLampOn = 0xFF0000;  // red

  explicit TForm8(platform::Machine& machine, TForm1* form1 = nullptr);
  ~TForm8() override;

  // The main window's hook: the chosen volume or drive, shown modally with `label`.
  void ShowModalFor(const QString& label);
  // The target without the main window (tests).
  void SetTarget(const device::MonitorTarget& target);

  // Controls, by their designer names.
  QLabel* Image1 = nullptr;  // the background
  QFrame* Panel2 = nullptr;  // title bar
  QToolButton* SpeedButton3 = nullptr;  // "X"
  QFrame* Bevel1 = nullptr;
  QLabel* Label1 = nullptr;  // the watched device
  QToolButton* SpeedButton2 = nullptr;  // "모니터링" / "정지"
  QLabel* Label30 = nullptr;
  QComboBox* ComboBox1 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  TLampShape* rsh = nullptr;
  TLampShape* wsh = nullptr;
  QLabel* Label2 = nullptr;
  QTimer* JvTTimer1 = nullptr;

  // 1 asks a tick that is already due to end the monitoring.
  std::uint8_t StopMonitoring = 0;
  [[nodiscard]] bool Monitoring() const;

  // Event handlers.
  void FormActivate();
  void SpeedButton2Click();
  void JvTTimer1Timer();
  void SpeedButton3Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void CloseByX() override { SpeedButton3Click(); }

 private:
  void BuildControls();
  [[nodiscard]] bool OpenMonitorTarget();
  void StartMonitoring();
  // Back to idle: timer off, caption "모니터링", handle closed.
  void EndMonitoring();
  void Panel2MouseDown(QMouseEvent* event);

  platform::Machine& machine_;
  TForm1* form1_;
  device::TActivityMonitor monitor_;
  std::optional<device::MonitorTarget> target_;
};

}  // namespace ui
