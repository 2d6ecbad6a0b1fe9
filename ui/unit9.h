#pragma once
// TForm9: the about box that "등록정보.." opens. Borderless, 380 x 280, a picture with a
// close button and the patch label; centred on the main window.
#include <QDialog>

class QLabel;
class QToolButton;

namespace ui {

class TForm9 : public QDialog {
  Q_OBJECT
 public:
  static constexpr int kClientWidth = 380;
  static constexpr int kClientHeight = 280;

  explicit TForm9(QWidget* mainWindow = nullptr);

  QLabel* Image1 = nullptr;
  QToolButton* SpeedButton1 = nullptr;  // "X"
  QLabel* Label1 = nullptr;             // "[Patch1]"

  void SpeedButton1Click();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QWidget* mainWindow_;
};

}  // namespace ui
