#pragma once
// What the drive information window (TForm6) and the S.M.A.R.T. window (TForm5) share: a
// borderless 640 x 480 window dragged by its title panel, closed by its "X" (which brings
// the main window back on the welcome page), and one read of the chosen drive per showing,
// done on a worker thread so that a slow or failing drive never freezes the window.
#include <QDialog>
#include <QPixmap>
#include <QPoint>
#include <functional>
#include <memory>
#include <thread>

#include "ui/widgets/borderless_dialog.h"
#include "device/system_drives.h"
#include "platform/machine.h"
#include "ui/unit1.h"

class QFrame;
class QMouseEvent;
class QToolButton;

namespace ui {

class TDriveTaskWindow : public TBorderlessDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 640;
  static constexpr int kClientHeight = 480;

  // The windows' background: the dark blue gradient with the product title and `tag` beside
  // it, for the window to draw its own panels on.
  [[nodiscard]] static QPixmap TitledSkin(const char* tag);

  ~TDriveTaskWindow() override;  // waits for a read still in progress

  // The main window's hook: takes Drives[SelectedDrive] and shows this window modally.
  // Returns when the window has closed.
  void ShowModalFor();
  // The chosen drive without the main window (tests); the next showing reads it.
  void SetInputs(const device::_DRIVES_INFO& drive, const std::string& devicePath);

  // Whether a read of the drive is still under way.
  [[nodiscard]] bool Reading() const { return readRunning_; }

  // The "X".
  void SpeedButton2Click();

 protected:
  TDriveTaskWindow(platform::Machine& machine, TForm1* form1, const char* name);

  // Builds the title panel with its "X" at `geometry` (the drag handle).
  QFrame* BuildTitlePanel(const char* name, const QRect& geometry);
  // Runs `read` on the worker thread, then the step it returns on this thread, unless the
  // window was closed or shown again meanwhile. One read runs at a time: a read asked for
  // while the previous one is still waiting on the drive starts when that one ends.
  using Read = std::function<std::function<void()>()>;
  void ReadOffThread(Read read);
  // The fill of a showing, from the chosen record.
  virtual void FormActivate() = 0;

  void showEvent(QShowEvent* event) override;
  void CloseByX() override { SpeedButton2Click(); }

  platform::Machine& machine_;
  TForm1* form1_;
  device::_DRIVES_INFO drive_;
  std::string devicePath_;
  bool inputsGiven_ = false;  // a drive was chosen

 private:
  void Launch(Read read);

  QFrame* titlePanel_ = nullptr;
  std::thread worker_;
  bool readRunning_ = false;
  Read pendingRead_;
  unsigned generation_ = 0;  // a read's result is shown only in the showing that asked for it
};

// Flat "X" of the title panels: white "Arial Black".
[[nodiscard]] QToolButton* TitleCloseButton(QWidget* panel, const QRect& geometry);

}  // namespace ui
