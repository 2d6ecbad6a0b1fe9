#pragma once
// TForm6: the drive information window (task 1). Shows the chosen drive's model, the 26
// feature sets and commands its IDENTIFY data reports as supported (read-only boxes), the
// eleven IDENTIFY values, and its volumes with their sizes. The values come from the
// inventory record; the volume rows are read on a worker thread.
#include <QCheckBox>
#include <array>

#include "device/identify_info.h"
#include "ui/unit5_drive_window.h"

class QFrame;
class QGroupBox;
class QLabel;
class QTreeWidget;

namespace ui {

// A check box that shows a state and never changes it: the space bar reaches it as another
// key, and a click puts back the state the box had when the mouse went down.
class TReadOnlyCheckBox : public QCheckBox {
 public:
  TReadOnlyCheckBox(const QString& caption, QWidget* parent, bool& clickFlag);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  bool& clickFlag_;  // the window-wide flag: the state of the box the mouse went down on
};

class TForm6 : public TDriveTaskWindow {
  Q_OBJECT
 public:
  static constexpr std::uint32_t kLabelColour = 0xFF8000;  // RGB(0,128,255)

  explicit TForm6(platform::Machine& machine, TForm1* form1 = nullptr);

  // Controls, by their designer names.
  QLabel* Image1 = nullptr;  // the skin
  QFrame* Panel2 = nullptr;  // title bar
  QLabel* Label1 = nullptr;  // the model
  QTreeWidget* ListView1 = nullptr;
  QGroupBox* GroupBox8 = nullptr;
  std::array<TReadOnlyCheckBox*, 26> cbinfo{};  // cbinfo01 .. cbinfo26
  QFrame* Panel1 = nullptr;
  std::array<QLabel*, 11> lbinfo{};  // lbinfo01 .. lbinfo11
  QLabel* Label16 = nullptr;         // "UltraDMA Set Value :"
  QLabel* LabelReading = nullptr;    // over the volume list while it is read

  // The rows last shown (what the list holds).
  [[nodiscard]] const device::DriveInformation& Shown() const { return shown_; }

 protected:
  void FormActivate() override;

 private:
  void BuildControls();
  void ShowInformation(const device::DriveInformation& information);
  bool eventFilter(QObject* watched, QEvent* event) override;

  bool checkFlag_ = false;
  device::DriveInformation shown_;
};

}  // namespace ui
