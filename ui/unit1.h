#pragma once
// TForm1: the main window, a step-by-step wizard. Welcome page -> task page -> physical-drive
// page (tasks 0 to 3) or logical-drive page (task 4) -> range page (task 0). Next on the
// last step minimises the window and shows the task's own window; when that window closes,
// the wizard comes back on the welcome page with every choice forgotten.
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "device/system_drives.h"
#include "platform/machine.h"
#include "ui/unit7_volume_map.h"

class QCheckBox;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidgetItem;

namespace ui {

class TJvTracker;
class TVolumeMapPanel;
class TShape;
class TJvWizard;
class TJvWizardPage;
class TRadioGroup;
class TTreeView;

// Items of RadioGroup1.
enum Task : int { kTaskScan = 0, kTaskInfo = 1, kTaskSmart = 2, kTaskMonitor = 3, kTaskStorage = 4 };

// What the range page hands to the scan window (the same values stay in TForm1's members).
struct ScanRequest {
  int SelectedDrive = -1;
  char SelectedLetter = 0;
  char IconLetter = 0;
  std::int64_t StartSector = 0;
  std::int64_t EndSector = 0;
  std::int64_t SectorCount = 0;
  std::int64_t DiskLastSector = 0;
  std::string SelectedPath;
};

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 620;
  static constexpr int kClientHeight = 420;
  static constexpr int kDriveChangePollMs = 1500;
  static constexpr int kRangeClampMs = 200;
  static constexpr int kPreviewRepaintMs = 200;
  // Page index that leaves the wizard with no current page (a task window closed).
  static constexpr int kNoPage = 6;
  static constexpr std::int32_t kVolumeChosen = 999;

  explicit TForm1(platform::Machine& machine, QWidget* parent = nullptr);
  ~TForm1() override;

  // The user's choice and the scan request; task windows read them.
  std::int32_t SelectedDrive = -1;  // -1 none, 999 a volume of the logical-drive page
  char SelectedLetter = 0;
  char IconLetter = 0;
  bool ScanPrepared = false;
  std::int64_t StartSector = 0;
  std::int64_t EndSector = 0;
  std::int64_t SectorCount = 0;
  std::int64_t DiskLastSector = 0;
  std::string SelectedPath;
  // Upper bound of the current selection (caps the typed end sector).
  std::int64_t SelectionLastSector = 0;
  // Logical-drive mask seen at the previous drive-change poll; 0 after a reset.
  std::uint32_t DriveMaskSnapshot = 0;

  [[nodiscard]] device::T_SystemDrives& Inventory() { return inventory_; }
  [[nodiscard]] platform::Machine& Machine() { return machine_; }
  // The one volume map engine, shared by the storage status window and the preview page.
  [[nodiscard]] TVolumeMap& VolumeMap() { return *volumeMap_; }

  void ResetWizard();
  void RefreshDrives();
  // Waits while the window system keeps working; returns at once when the end time would
  // wrap past the 32-bit tick count.
  void PumpMessagesFor(std::uint32_t milliseconds);
  // The tick source of PumpMessagesFor (milliseconds, wrapping at 2^32).
  std::function<std::uint32_t()> TickCount;

  // Drive pages.
  void BuildPhysicalTree(bool showVolumes);
  void BuildLogicalTree();
  void ShowDriveDetails(int index);
  // False when the letter is no removable or fixed volume (nothing is chosen then).
  bool ShowVolumeDetails(const QString& nodeText, int index);

  // Task windows. Each is shown modally by its opener; the main window is minimised
  // meanwhile and comes back on the welcome page afterwards. A window that closes itself
  // calls ReturnFromTaskWindow (calling it twice is harmless). Openers should not make
  // the main window their parent: a minimised parent hides its children on many desktops.
  using TaskWindow = std::function<void(const QString& label)>;
  void SetTaskWindow(Task task, TaskWindow open);
  using ScanWindow = std::function<void(const ScanRequest& request)>;
  void SetScanWindow(ScanWindow open);
  void SetAboutBox(QDialog* about) { aboutBox_ = about; }
  // The file scan window, opened from the preview page with "파일공간" chosen; `allFiles`
  // is the answer to the All / NoToAll question. Without one, Next there asks and stays.
  using FileScanWindow = std::function<void(bool allFiles)>;
  void SetFileScanWindow(FileScanWindow open);
  // The way to the file scan's preview page: the logical-drive page with the file scan as
  // the task; with a letter of a listed volume, that volume chosen and the preview page shown.
  void StartFileScanTask(char letter = 0);
  void ReturnFromTaskWindow();

  // Device arrival or removal (on the user-interface thread).
  void DeviceChanged();

  // Controls, by their designer names.
  TJvWizard* JvWizard1 = nullptr;
  TJvWizardPage* wPage0 = nullptr;
  TJvWizardPage* wPage1 = nullptr;
  TJvWizardPage* wPage2 = nullptr;
  TJvWizardPage* wPage3 = nullptr;
  TJvWizardPage* wPage4 = nullptr;
  TJvWizardPage* JvWizardInteriorPage1 = nullptr;
  TRadioGroup* RadioGroup1 = nullptr;
  QFrame* Shape1 = nullptr;
  QLabel* Image3 = nullptr;
  QPushButton* SpeedButton3 = nullptr;
  TTreeView* TreeView1 = nullptr;
  TTreeView* ListView1 = nullptr;
  QFrame* Shape2 = nullptr;
  TTreeView* TreeView2 = nullptr;
  QLabel* Panel8 = nullptr;
  QLabel* Panel3 = nullptr;
  QGroupBox* GroupBox1 = nullptr;
  TRadioGroup* RadioGroup2 = nullptr;
  QLabel* Panel4 = nullptr;
  QLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;
  TJvTracker* JvTracker1 = nullptr;
  TJvTracker* JvTracker2 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QLineEdit* Edit3 = nullptr;
  QCheckBox* CheckBox1 = nullptr;
  QLabel* Panel6 = nullptr;
  // The file scan's preview page.
  QLabel* Panel9 = nullptr;
  TRadioGroup* RadioGroup3 = nullptr;
  TShape* Shape3 = nullptr;
  TVolumeMapPanel* Panel7 = nullptr;
  QLabel* Label11 = nullptr;
  QLabel* Label12 = nullptr;
  QLabel* Label13 = nullptr;
  QLabel* Label14 = nullptr;
  QFrame* Panel11 = nullptr;
  QFrame* Panel10 = nullptr;
  QLabel* Label10 = nullptr;
  QTimer* Timer2 = nullptr;  // the preview's repaint
  QTimer* Timer1 = nullptr;
  QTimer* Timer3 = nullptr;
  QPushButton* Button1 = nullptr;  // "등록정보.."

  // Event handlers.
  void wPage0EnterPage();
  void wPage1NextButtonClick(bool& stop);
  void wPage2NextButtonClick(bool& stop);
  void wPage2BackButtonClick(bool& stop);
  void wPage3NextButtonClick(bool& stop);
  void wPage3BackButtonClick(bool& stop);
  void wPage4EnterPage();
  void wPage4ExitPage();
  void wPage4NextButtonClick(bool& stop);
  void wPage4BackButtonClick(bool& stop);
  void TreeView1Click(QTreeWidgetItem* node);
  void TreeView2Click(QTreeWidgetItem* node);
  void SpeedButton3Click();
  void RadioGroup2Click();
  void JvTracker1ChangedValue(std::int64_t value);
  void JvTracker2ChangedValue(std::int64_t value);
  void Timer1Timer();
  void Timer3Timer();
  void CheckBox1Click();
  void GroupBox1MouseMove();
  void Button1Click();
  void RadioGroup3Click();
  void Timer2Timer();
  void JvWizardInteriorPage1BackButtonClick(bool& stop);
  void JvWizardInteriorPage1NextButtonClick(bool& stop);
  void JvWizardInteriorPage1ExitPage();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildWelcomePage();
  void BuildTaskPage();
  void BuildPhysicalPage();
  void BuildLogicalPage();
  void BuildRangePage();
  void BuildFileScanPage();
  void BuildFooter();
  void ConnectPages();
  // Whether the machine showed drives that could not be opened (no rights).
  [[nodiscard]] bool DrivesHiddenByRights();
  void OpenTaskWindow(const std::function<void()>& show);
  [[nodiscard]] bool Edit2KeyPress(QKeyEvent* event);
  void ShowSliderRange(const QString& format);
  [[nodiscard]] const device::_DRIVES_INFO* ChosenDrive() const;

  platform::Machine& machine_;
  device::T_SystemDrives inventory_;
  // A task window reads the chosen record by position: no refresh may replace the records
  // while one is open. A device change seen meanwhile is handled when it closes.
  bool taskWindowOpen_ = false;
  bool deviceChangePending_ = false;
  TaskWindow taskWindows_[5];
  ScanWindow scanWindow_;
  QDialog* aboutBox_ = nullptr;
  FileScanWindow fileScanWindow_;
  std::unique_ptr<TVolumeMap> volumeMap_;
  std::uint64_t previewTicket_ = 0;
};

// A typed sector number: digits only; an empty or non-numeric text gives nothing, and a
// number beyond the 64-bit range saturates.
[[nodiscard]] std::optional<std::int64_t> ParseSectorText(const QString& text);

}  // namespace ui
