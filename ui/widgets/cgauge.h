#pragma once
// The progress gauge: a horizontal bar from MinValue to MaxValue filled up to Progress in
// ForeColor on BackColor, with the percentage in the middle (drawn in the back colour over
// the filled part and in the fore colour over the rest, so it reads on both). When the end
// cannot be known, the gauge can show activity instead: a block that runs to and fro.
#include <QColor>
#include <QWidget>
#include <cstdint>

class QTimer;

namespace ui {

class TCGauge : public QWidget {
  Q_OBJECT
 public:
  explicit TCGauge(QWidget* parent = nullptr);

  void SetMinValue(std::int64_t value);
  void SetMaxValue(std::int64_t value);
  void SetProgress(std::int64_t value);  // kept inside [MinValue, MaxValue]
  void AddProgress(std::int64_t steps);
  [[nodiscard]] std::int64_t MinValue() const { return min_; }
  [[nodiscard]] std::int64_t MaxValue() const { return max_; }
  [[nodiscard]] std::int64_t Progress() const { return progress_; }
  [[nodiscard]] int PercentDone() const;
  // Activity without a position (no percentage); off shows the progress again.
  void SetIndeterminate(bool on);
  [[nodiscard]] bool Indeterminate() const { return indeterminate_; }

  QColor ForeColor = Qt::black;
  QColor BackColor = Qt::white;
  bool ShowText = true;
  bool BorderStyle = false;  // a one-pixel frame when set

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::int64_t min_ = 0;
  std::int64_t max_ = 100;
  std::int64_t progress_ = 0;
  bool indeterminate_ = false;
  int runnerStep_ = 0;
  QTimer* runner_ = nullptr;
};

}  // namespace ui
