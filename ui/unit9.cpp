/*
 * Builds a fixed-size, frameless modal box from a full-size picture, a close button and a small
 * label, and centres it on the main window each time it is shown.
 */
#include "ui/unit9.h"

#include <QFontMetrics>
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

  // Created first, so the button and the label lie above the picture.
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
  // The window's small bitmap face is narrower than the faces installed here: step the
  // size down until the label fits its 34 pixels.
  QFont small("Small Fonts");
  small.setPixelSize(9);
  // Starts at 9 pixels and goes down one at a time, at most three steps: at 6 the loop ends even
  // if the text is still too wide.
  while (QFontMetrics(small).horizontalAdvance(Label1->text()) > Label1->width() && small.pixelSize() > 6)
    small.setPixelSize(small.pixelSize() - 1);
  Label1->setFont(small);
  QPalette orange = Label1->palette();
  orange.setColor(QPalette::WindowText, QColor(0xFF, 0x80, 0x00));  // colour 33023: red FF, green 80
  Label1->setPalette(orange);
  Label1->setAutoFillBackground(false);
}

// With no window frame to close it by, this button ends the dialog, with the accepted result.
void TForm9::SpeedButton1Click() { accept(); }

void TForm9::showEvent(QShowEvent* event) {
  // Without a main window the position is left to the defaults.
  if (mainWindow_) {
    const QRect outer = mainWindow_->geometry();
    move(outer.center() - QPoint(width() / 2, height() / 2));
  }
  QDialog::showEvent(event);
}

}  // namespace ui
