#pragma once
// TForm4: the free-space bad-sector window. It is created with the other windows and never
// shown: no task opens it, and it has no behaviour of its own.
#include <QDialog>

class QFrame;
class QLabel;
class QToolButton;
class QTreeWidget;

namespace ui {

class TCGauge;

class TForm4 : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 634;
  static constexpr int kClientHeight = 477;

  TForm4();

  // Controls, by their designer names.
  QLabel* Panel2 = nullptr;  // title bar
  QLabel* Panel1 = nullptr;  // "남은공간위치:LBA (Logical Block Address)"
  QTreeWidget* ListView2 = nullptr;
  QFrame* Panel3 = nullptr;  // black
  QTreeWidget* ListView1 = nullptr;  // "BAD COUNT", "LBA (LogicalBlockAddress)"
  QToolButton* SpeedButton1 = nullptr;
  QLabel* Label1 = nullptr;  // "진행상태 : "
  TCGauge* CGauge1 = nullptr;
};

}  // namespace ui
