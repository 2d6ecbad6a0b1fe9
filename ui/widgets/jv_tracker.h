#pragma once
// The horizontal slider of the range page. Its value rules are the ones the page relies on:
// - a value set by the program outside [Minimum, Maximum] is ignored, and gives no
//   notification;
// - a Maximum not above Minimum, or a Minimum not below Maximum, is ignored; an accepted
//   bound pulls the value inside;
// - the user's press on the thumb and every drag step notify the value reached, which may
//   lie beyond either bound by about one pixel's worth while the drag runs past an end.
// Values are 64-bit sector numbers: a pixel of the track stands for (Maximum - Minimum) /
// track length of them, so a drive of any size fits.
#include <QColor>
#include <QWidget>
#include <cstdint>
#include <functional>

namespace ui {

class TJvTracker : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kWidth = 379;
  static constexpr int kThumbWidth = 65;
  static constexpr int kThumbHeight = 13;
  static constexpr int kHeight = 17;

  explicit TJvTracker(QWidget* parent);

  [[nodiscard]] std::int64_t Minimum() const { return minimum_; }
  [[nodiscard]] std::int64_t Maximum() const { return maximum_; }
  [[nodiscard]] std::int64_t Value() const { return value_; }
  void SetMinimum(std::int64_t minimum);
  void SetMaximum(std::int64_t maximum);
  void SetValue(std::int64_t value);

  void SetThumbColor(const QColor& color);
  [[nodiscard]] QColor ThumbColor() const { return thumbColor_; }

  // Called with the value the user's press or drag reached.
  std::function<void(std::int64_t)> OnChangedValue;

  // The user's press or drag reached this value (taken as it is, then notified).
  void UserMoveTo(std::int64_t value);

  // Pixel mapping: the thumb's left edge runs over [0, TrackLength()].
  [[nodiscard]] int TrackLength() const { return width() - kThumbWidth; }
  [[nodiscard]] std::int64_t ValueAtThumbLeft(int left) const;
  [[nodiscard]] int ThumbLeftOf(std::int64_t value) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::int64_t minimum_ = 0;
  std::int64_t maximum_ = 100;
  std::int64_t value_ = 0;
  QColor thumbColor_;
  bool dragging_ = false;
  int grabOffset_ = 0;  // where in the thumb the mouse holds it
};

}  // namespace ui
