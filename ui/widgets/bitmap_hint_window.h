#pragma once
// The hint window of the block map: black, a grey two-pixel frame, an icon by the kind of
// cell at the top left, the block size in aqua beside it, and the hint text below in a
// colour by its kind (red bad, grey outside the range, silver not yet measured, lime else).
#include <QColor>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>

namespace ui {

class TBitmapHintWindow : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kIconSize = 16;
  static constexpr int kMaxWidth = 600;
  // Where the hint goes from the pointer: right of it and below.
  static constexpr QPoint kPointerGap{16, 10};

  explicit TBitmapHintWindow(QWidget* parent = nullptr);

  // ImageList1: 0 an ordinary cell, 1 a bad block, 2 outside the scan range.
  std::array<QPixmap, 3> Images;
  // The block size of the scan the hint belongs to, for the header line.
  float BlockSizeMB = 0;
  // Background (the hint colour).
  QColor Color = Qt::black;

  // The rectangle the text needs at the origin, at most maxWidth wide (words wrap).
  [[nodiscard]] QRect CalcHintRect(int maxWidth, const QString& hint) const;
  // Shows `hint` with `rect` (the text's rectangle at its screen place) grown for the icon
  // and kept inside the screen; topmost, without taking the focus. With the `pointer` it
  // belongs to, a hint that would pass the screen's right or bottom edge goes to the left
  // of or above the pointer instead, so that it never comes up under the pointer.
  void ActivateHint(QRect rect, const QString& hint, std::optional<QPoint> pointer = std::nullopt);

  // What is shown, for the tests.
  [[nodiscard]] QString Caption() const { return caption_; }
  [[nodiscard]] int IconIndex() const { return iconIndex_; }
  [[nodiscard]] QColor TextColour() const;
  [[nodiscard]] const QPixmap& IconBitmap() const { return bitmap_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap bitmap_;
  QString caption_;
  int iconIndex_ = 0;
};

}  // namespace ui
