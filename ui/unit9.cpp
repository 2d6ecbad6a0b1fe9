#include "ui/unit9.h"

#include <QLabel>
#include <QToolButton>

#include "ui/artwork.h"

namespace ui {

TForm9::TForm9(QWidget* mainWindow) : QDialog(nullptr), mainWindow_(mainWindow) {
  setObjectName("Form9");
  setWindowTitle("Form9");
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setModal(true);
  setFixedSize(kClientWidth, kClientHeight);

  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(0, 0, kClientWidth, kClientHeight);
  Image1->setPixmap(AboutPicture());

  SpeedButton1 = new QToolButton(this);
  SpeedButton1->setObjectName("SpeedButton1");
  SpeedButton1->setText("X");
  SpeedButton1->setAutoRaise(true);  // flat
  SpeedButton1->setGeometry(356, 8, 18, 18);
  QFont heavy("Arial Black");
  heavy.setPixelSize(12);
  heavy.setWeight(QFont::Black);
  SpeedButton1->setFont(heavy);
  SpeedButton1->setStyleSheet("QToolButton { color: white; background: transparent; border: none; }"
                              "QToolButton:hover { border: 1px solid white; }");
  connect(SpeedButton1, &QToolButton::clicked, this, &TForm9::SpeedButton1Click);

  Label1 = new QLabel("[Patch1]", this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(314, 94, 34, 11);
  QFont small("Small Fonts");
  small.setPixelSize(9);
  Label1->setFont(small);
  Label1->setAttribute(Qt::WA_TranslucentBackground);
  Label1->setStyleSheet("QLabel { color: #FF8000; background: transparent; }");
}

void TForm9::SpeedButton1Click() { accept(); }

void TForm9::showEvent(QShowEvent* event) {
  if (mainWindow_) {
    const QRect outer = mainWindow_->geometry();
    move(outer.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(event);
}

}  // namespace ui
