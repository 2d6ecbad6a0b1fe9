#pragma once
// TForm7: the data storage status window (task 4). It draws the allocation map of the chosen
// volume through the main window's map engine, on the engine's worker, shows the map every
// second while it is drawn, says in one line why a volume cannot be analysed, and starts the
// file system's own defragmenter. Nothing here writes to a drive.
#include <QPoint>
#include <cstdint>

#include "platform/machine.h"
#include "ui/unit7_volume_map.h"
#include "ui/widgets/borderless_dialog.h"

class QFrame;
class QLabel;
class QMouseEvent;
class QTimer;
class QToolButton;

namespace ui {

class TForm1;
class TVolumeMapPanel;
class TShape;

class TForm7 : public TBorderlessDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 641;
  static constexpr int kClientHeight = 481;
  static constexpr int kStartDelayMs = 500;
  static constexpr int kRepaintMs = 1000;

  TForm7(platform::Machine& machine, TVolumeMap& map, TForm1* form1 = nullptr);
  ~TForm7() override;

  // The main window's hook: the volume it chose, shown modally with `label` ("X:\").
  void ShowModalFor(const QString& label);
  // The volume without the main window (tests).
  void SetLetter(char letter) { letter_ = letter; }

  // Controls, by their designer names.
  QLabel* Image1 = nullptr;  // the background
  QFrame* Panel2 = nullptr;  // title strip
  QToolButton* SpeedButton3 = nullptr;  // "X"
  QToolButton* SpeedButton1 = nullptr;  // "윈도우조각모음"
  QLabel* Label1 = nullptr;
  TShape* Shape1 = nullptr;
  TShape* Shape2 = nullptr;
  TShape* Shape3 = nullptr;
  TVolumeMapPanel* Panel1 = nullptr;
  QTimer* Timer1 = nullptr;  // repaint
  QTimer* Timer2 = nullptr;  // one-shot start

  // Whether this window's analysis is waiting or running.
  [[nodiscard]] bool Analysing() const;

  // Event handlers.
  void FormActivate();
  void Timer2Timer();
  void Timer1Timer();
  void SpeedButton1Click();
  void SpeedButton3Click();

 protected:
  void showEvent(QShowEvent* event) override;
  void CloseByX() override { SpeedButton3Click(); }

 private:
  void BuildControls();
  void RunEnded(const MapRunEnd& end);
  void Panel2MouseDown(QMouseEvent* event);
  [[nodiscard]] QString NoDefragmenterText(std::uint32_t error);

  platform::Machine& machine_;
  TVolumeMap& map_;
  TForm1* form1_;
  char letter_ = 0;
  std::uint64_t ticket_ = 0;
  bool mapDrawn_ = false;  // the last run drew a map (the repaint shows it)
};

}  // namespace ui
