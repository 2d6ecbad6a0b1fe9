/*
 * Keeps a 64-bit position inside a range and paints it as a bar with a percentage, or as a running
 * block driven by a timer. Changes of range and position all end in SetProgress, which clamps the
 * value and asks for a repaint when the picture would differ. The timer merely counts steps;
 * paintEvent turns the count into a place for the block.
 */
#include "ui/widgets/cgauge.h"

#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace ui {

// Qt does not clear the background for an opaque widget, so paintEvent has to cover the whole
// rectangle.
TCGauge::TCGauge(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void TCGauge::SetMinValue(std::int64_t value) {
  // A minimum above the maximum is cut down to it. To go from 0..100 to 200..300, set the maximum
  // first; otherwise the minimum ends at 100.
  min_ = std::min(value, max_);
  SetProgress(progress_);
}

void TCGauge::SetMaxValue(std::int64_t value) {
  max_ = std::max(value, min_);
  SetProgress(progress_);
}

void TCGauge::SetProgress(std::int64_t value) {
  const std::int64_t clamped = std::clamp(value, min_, max_);
  if (clamped == progress_) return;
  // With a range of 0..1000000 and a width of 200, the step from 500000 to 500001 stays at 50 %
  // and 100 pixels, so nothing is repainted.
  const int before = PercentDone();
  const int beforeWidth = static_cast<int>(max_ > min_ ? (progress_ - min_) * width() / (max_ - min_) : 0);
  progress_ = clamped;
  const int afterWidth = static_cast<int>(max_ > min_ ? (progress_ - min_) * width() / (max_ - min_) : 0);
  // Most steps of a long scan change neither the bar's pixels nor the percentage.
  if (before != PercentDone() || beforeWidth != afterWidth) update();
}

void TCGauge::AddProgress(std::int64_t steps) { SetProgress(progress_ + steps); }

int TCGauge::PercentDone() const {
  if (max_ <= min_) return 0;
  // Multiplies first and rounds down: 999 of 1000 gives 99, so 100 appears only at the maximum.
  return static_cast<int>((progress_ - min_) * 100 / (max_ - min_));
}

void TCGauge::SetIndeterminate(bool on) {
  if (on == indeterminate_) return;
  indeterminate_ = on;
  if (on) {
    if (!runner_) {
      runner_ = new QTimer(this);
      runner_->setInterval(50);
      connect(runner_, &QTimer::timeout, this, [this] {
        ++runnerStep_;
        update();
      });
    }
    runnerStep_ = 0;
    runner_->start();
  } else if (runner_) {
    runner_->stop();
  }
  update();
}

void TCGauge::paintEvent(QPaintEvent*) {
  QPainter p(this);
  QRect area = rect();
  if (BorderStyle) {
    p.setPen(Qt::black);
    // A one-pixel outline reaches one pixel beyond the rectangle's width and height, hence the -1.
    p.drawRect(area.adjusted(0, 0, -1, -1));
    area.adjust(1, 1, -1, -1);
  }
  if (indeterminate_) {
    // A block a fifth as wide as the gauge, running to and fro in 40 steps.
    const int block = std::max(1, area.width() / 5);
    const int travel = std::max(1, area.width() - block);
    const int phase = runnerStep_ % 40;
    // Rises for 20 steps and falls for 20: in an area 100 wide the block is 20 and the travel 80,
    // so phase 10 gives 40, phase 20 gives 80 and phase 30 gives 40 again.
    const int offset = (phase < 20 ? phase : 40 - phase) * travel / 20;
    p.fillRect(area, BackColor);
    p.fillRect(QRect(area.left() + offset, area.top(), block, area.height()), ForeColor);
    return;
  }
  const int filled =
      max_ > min_ ? static_cast<int>((progress_ - min_) * area.width() / (max_ - min_)) : 0;
  const QRect bar(area.left(), area.top(), filled, area.height());
  const QRect rest(area.left() + filled, area.top(), area.width() - filled, area.height());
  p.fillRect(bar, ForeColor);
  p.fillRect(rest, BackColor);
  if (!ShowText) return;
  const QString text = QString("%1%").arg(PercentDone());
  p.save();
  // Both passes use the same rectangle and alignment, so a digit cut by the bar's edge changes
  // colour there without shifting.
  p.setClipRect(bar);
  p.setPen(BackColor);
  p.drawText(area, Qt::AlignCenter, text);
  p.setClipRect(rest);
  p.setPen(ForeColor);
  p.drawText(area, Qt::AlignCenter, text);
  p.restore();
}

}  // namespace ui
