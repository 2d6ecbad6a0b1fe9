#pragma once
// TForm5: the S.M.A.R.T. window (task 2). Reads the chosen drive's attribute values and
// thresholds on a worker thread and shows one row per known attribute with its status icon
// and colours, the temperature and power-on hours in large figures, and the verdict. A
// drive whose data cannot be read shows "NONE" and why, never "GOOD".
//
// The window has no register panel for hand-typed ATA commands: it could send any command,
// and the command table of the platform refuses all but a few reading ones anyway.
#include <QPixmap>
#include <array>

#include "device/smart_evaluation.h"
#include "ui/unit5_drive_window.h"

class QFrame;
class QLabel;
class QTreeWidget;

namespace ui {

class TForm5 : public TDriveTaskWindow {
  Q_OBJECT
 public:
  explicit TForm5(platform::Machine& machine, TForm1* form1 = nullptr);

  // Controls, by their designer names.
  QLabel* Image1 = nullptr;  // the skin
  QFrame* Panel1 = nullptr;  // title bar
  QLabel* Label3 = nullptr;  // the model
  QLabel* Label4 = nullptr;  // verdict
  QLabel* Label1 = nullptr;  // temperature
  QLabel* Label2 = nullptr;  // power-on hours
  QTreeWidget* ListView1 = nullptr;
  QLabel* LabelState = nullptr;  // over the table: reading, or why nothing could be read
  std::array<QPixmap, 2> ImageList1;  // 0 passing, 1 failing or failed in the past

  // What the last fill showed.
  [[nodiscard]] const device::SmartEvaluation& Shown() const { return shown_; }

 protected:
  void FormActivate() override;

 private:
  void BuildControls();
  void ShowSmartData(const device::SmartEvaluation& evaluation);

  device::SmartEvaluation shown_;
};

// Why a drive's S.M.A.R.T. data could not be read, for the window: the failure and, where
// the ATA layer knows it, the cause.
[[nodiscard]] QString SmartFailureText(const device::SmartEvaluation& evaluation);

}  // namespace ui
