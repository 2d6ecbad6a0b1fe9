/*
 * Lays out a fixed-size, frameless, modal dialog and nothing more: the constructor creates the
 * labels, lists, button and gauge, names each and places it by absolute coordinates. No signal is
 * connected and no list row is added here. The Qt parents own the controls.
 */
#include "ui/unit4.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QToolButton>
#include <QTreeWidget>

#include "ui/qt_text.h"
#include "ui/widgets/cgauge.h"

namespace ui {

TForm4::TForm4() : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
  setObjectName("Form4");
  setWindowTitle("Form4");
  setModal(true);
  // The absolute geometry below relies on this fixed size. Both columns end at y 442 (52 + 390 on
  // the left, 30 + 412 on the right), clear of the progress row at 450.
  setFixedSize(kClientWidth, kClientHeight);

  Panel2 = new QLabel(U("남은공간 배드섹터 검사화면"), this);
  Panel2->setObjectName("Panel2");
  Panel2->setGeometry(0, 0, kClientWidth, 24);
  Panel2->setAlignment(Qt::AlignCenter);
  Panel2->setStyleSheet("QLabel { background: white; font-weight: bold; }");

  Panel1 = new QLabel(U("남은공간위치:LBA (Logical Block Address)"), this);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(6, 30, 300, 20);
  Panel1->setAlignment(Qt::AlignCenter);
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Raised);
  ListView2 = new QTreeWidget(this);
  ListView2->setObjectName("ListView2");
  ListView2->setGeometry(6, 52, 300, 390);
  ListView2->setHeaderHidden(true);
  ListView2->setRootIsDecorated(false);

  Panel3 = new QFrame(this);
  Panel3->setObjectName("Panel3");
  Panel3->setGeometry(312, 30, 316, 412);
  Panel3->setStyleSheet("QFrame { background: black; }");
  // The parent is Panel3, so positions are relative to it: (8, 8) here is (320, 38) in the window.
  ListView1 = new QTreeWidget(Panel3);
  ListView1->setObjectName("ListView1");
  ListView1->setGeometry(8, 8, 300, 340);
  ListView1->setRootIsDecorated(false);
  ListView1->setHeaderLabels({"BAD COUNT", "LBA (LogicalBlockAddress)"});
  ListView1->header()->setStretchLastSection(false);
  ListView1->setColumnWidth(0, 100);
  ListView1->setColumnWidth(1, 155);
  SpeedButton1 = new QToolButton(Panel3);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setGeometry(8, 356, 100, 40);

  Label1 = new QLabel(U("진행상태 : "), this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(6, 450, 70, 18);
  CGauge1 = new TCGauge(this);
  CGauge1->setObjectName("CGauge1");
  CGauge1->setGeometry(80, 450, 548, 18);
}

}  // namespace ui
