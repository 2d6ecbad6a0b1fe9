#pragma once
// TForm3: the file bad-sector scan window. It lists the files of the volume chosen in the
// wizard, or of one folder on it, optionally through the six search filters, and shows how
// many were found ("검사"); "파일검사시작" then reads the sectors those files occupy and lists
// the files that sit on bad sectors or could not be checked. Both the search and the scan run
// on worker threads; the window only shows their progress, and each can be stopped by its
// button. Nothing is ever written.
#include <QPoint>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "search/file_scan.h"
#include "search/file_serch.h"
#include "search/search_filters.h"
#include "ui/widgets/borderless_dialog.h"
#include "ui/widgets/folder_browser.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QStatusBar;
class QTabWidget;
class QTextEdit;
class QTimer;
class QToolButton;
class QTreeWidget;

namespace ui {

class TAnimate;
class TCGauge;
class TForm1;
class TJvThread;
class FileScanFeed;

class TForm3 : public TBorderlessDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 634;
  static constexpr int kClientHeight = 477;
  static constexpr QSize kOverlayShown{620, 273};
  static constexpr QSize kOverlayHidden{1, 1};
  static constexpr int kSizeBoxLength = 12;

  explicit TForm3(platform::Machine& machine, TForm1* form1 = nullptr);
  ~TForm3() override;

  // The wizard's hook: shown modally for the main window's chosen volume.
  void ShowModalFor();
  // The volume without the main window (tests, the command line's window).
  void SetLetter(char letter) { letter_ = letter; }
  [[nodiscard]] char Letter() const { return letter_; }

  // The file search engine and its lists; read them only while nothing runs.
  [[nodiscard]] search::TFileSerch& Engine() { return engine_; }
  [[nodiscard]] bool Searching() const;
  [[nodiscard]] bool FileScanRunning() const;
  // How the last search ended (read once it has).
  [[nodiscard]] search::SearchOutcome LastSearchOutcome() const { return searchOutcome_; }
  // The last file scan's state (its outcomes and counters), once it has ended.
  [[nodiscard]] const search::FileScanState* LastFileScan() const { return scanState_.get(); }
  // The filter settings as the six tabs hold them.
  [[nodiscard]] search::filter_Value_ FilterSettings() const;

  // The folder browser ("No" of the search question); tests answer it.
  TFolderBrowser FolderBrowser;

  // Controls, by their designer names.
  QFrame* Panel2 = nullptr;  // title bar
  QFrame* Panel6 = nullptr;  // the coloured strip under it
  QLabel* Panel2Caption = nullptr;
  QToolButton* CloseButton = nullptr;  // "X"
  QGroupBox* GroupBox1 = nullptr;
  QFrame* Shape1 = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QLabel* Label2 = nullptr;
  QLabel* Label3 = nullptr;
  QLabel* Label4 = nullptr;
  QToolButton* SpeedButton4 = nullptr;  // "검사" / "정지"
  QCheckBox* CheckBox1 = nullptr;       // "검색사용"
  QTabWidget* PageControl2 = nullptr;
  // "이름"
  QLineEdit* cbo_FName = nullptr;
  QCheckBox* Chk_FileName = nullptr;
  // "종류"
  QLineEdit* Edit3 = nullptr;
  QToolButton* SpeedButton5 = nullptr;  // "추가"
  QLineEdit* cbo_FKind = nullptr;
  QToolButton* SpeedButton6 = nullptr;  // "삭제"
  QCheckBox* Chk_FileExt = nullptr;
  // "크기"
  QComboBox* ComboBox2 = nullptr;
  QLineEdit* Edit4 = nullptr;
  QLabel* Label35 = nullptr;
  QLabel* Label26 = nullptr;
  QLineEdit* Edit5 = nullptr;
  QLabel* Label36 = nullptr;
  QCheckBox* Chk_FileSize = nullptr;
  // "속성"
  QCheckBox* CheckBox7 = nullptr;
  QCheckBox* CheckBox8 = nullptr;
  QCheckBox* CheckBox9 = nullptr;
  QCheckBox* CheckBox10 = nullptr;
  QCheckBox* CheckBox11 = nullptr;
  QCheckBox* CheckBox12 = nullptr;
  QCheckBox* CheckBox13 = nullptr;
  QCheckBox* CheckBox14 = nullptr;
  QCheckBox* CheckBox15 = nullptr;
  QCheckBox* Chk_FileAttr = nullptr;
  // "날짜"
  QComboBox* ComboBox3 = nullptr;
  QComboBox* ComboBox4 = nullptr;
  QComboBox* ComboBox5 = nullptr;
  QComboBox* ComboBox6 = nullptr;
  QLabel* Label32 = nullptr;
  QComboBox* ComboBox7 = nullptr;
  QComboBox* ComboBox8 = nullptr;
  QComboBox* ComboBox9 = nullptr;
  QCheckBox* Chk_FileDate = nullptr;
  // "경로"
  QLineEdit* Edit1 = nullptr;
  QToolButton* SpeedButton7 = nullptr;  // "..경로"
  QCheckBox* Chk_FilePath = nullptr;
  // The file scan.
  QFrame* Panel8 = nullptr;
  QToolButton* SpeedButton1 = nullptr;  // "파일검사시작" / "정지"
  QLabel* Label13 = nullptr;
  QLabel* Label14 = nullptr;
  QFrame* Panel1 = nullptr;
  QLabel* Label6 = nullptr;
  QLabel* Label7 = nullptr;  // files found or selected
  QLabel* Label8 = nullptr;
  QLabel* Label9 = nullptr;  // files done by the file scan
  TCGauge* CGauge1 = nullptr;
  QLabel* Label5 = nullptr;
  QLabel* Panel4 = nullptr;
  QTextEdit* RichEdit1 = nullptr;
  QFrame* Panel5 = nullptr;
  QLabel* Panel3 = nullptr;
  QTreeWidget* ListView1 = nullptr;
  // The search's progress overlay.
  QFrame* Panel7 = nullptr;
  QLabel* Label10 = nullptr;
  TAnimate* Animate1 = nullptr;
  QLabel* Label12 = nullptr;
  TCGauge* CGauge2 = nullptr;
  QLabel* Label11 = nullptr;
  QStatusBar* StatusBar1 = nullptr;

  // Event handlers.
  void FormActivate();
  void FormClose();
  void SpeedButton4Click();
  void SpeedButton1Click();
  void CheckBox1Click();
  void SpeedButton5Click();
  void SpeedButton6Click();
  void SpeedButton7Click();
  void ComboBox2Change();
  void ComboBox3Change();
  void Edit4KeyUp();
  void Edit5KeyUp();

 protected:
  void showEvent(QShowEvent* event) override;
  void CloseByX() override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class SearchProgress;

  void BuildControls();
  void BuildTitle();
  void BuildSettings();
  void BuildFilterTabs();
  void BuildNameTabs(QWidget* name, QWidget* kind);
  void BuildSizeTab(QWidget* tab);
  void BuildAttrTab(QWidget* tab);
  void BuildDateTab(QWidget* tab);
  void BuildPathTab(QWidget* tab);
  void BuildResults();
  void BuildOverlay();

  void ShowDriveFacts();
  // The search's progress overlay: 620 x 273 over the results, or put away (1 x 1).
  void ShowOverlay(bool shown);
  // The search.
  void StartSearch(const std::string& startDir);
  void SearchFinished();
  void EndSearchDisplay();
  [[nodiscard]] std::optional<std::string> ChooseFolder();
  // The file scan.
  void StartFileScan();
  void FileScanFinished();
  // Takes what the worker gathered into the window; ends the scan's display once the worker
  // has finished and nothing is left.
  void ShowFeed();
  void EndFileScanDisplay();
  void ShowFileOutcomes(const std::vector<search::FileScanOutcome>& outcomes);
  void AppendLogLines(const std::vector<std::string>& lines);
  void ShowCounts(const search::FileScanCounts& counts);
  void CloseWhenIdle();

  [[nodiscard]] bool SizeBoxKeyPress(QObject* box, QEvent* event);
  [[nodiscard]] bool Edit3KeyPress(QEvent* event);
  void Panel2MouseDown(QMouseEvent* event);

  platform::Machine& machine_;
  TForm1* form1_;
  char letter_ = 0;
  search::TFileSerch engine_;
  TJvThread* searchThread_ = nullptr;
  TJvThread* scanThread_ = nullptr;
  std::unique_ptr<SearchProgress> searchProgress_;
  std::unique_ptr<FileScanFeed> scanFeed_;
  QTimer* feedTimer_ = nullptr;
  bool fileScanShown_ = false;   // from the start until the last gathered report is shown
  bool scanWorkerDone_ = false;
  bool showingFeed_ = false;     // a box opened from ShowFeed is up
  int badRows_ = 0;              // result rows of files with bad sectors, listed first
  std::unique_ptr<search::FileScanState> scanState_;
  std::string searchStart_;                 // the folder the worker lists
  search::SearchOutcome searchOutcome_ = search::SearchOutcome::Completed;
  std::vector<search::ScanFile> scanPaths_;  // the files the scan worker reads, in list order
  std::vector<std::uint32_t> scanIndexes_;  // their records' Index, for the result list
  bool closeWhenIdle_ = false;
};

}  // namespace ui
