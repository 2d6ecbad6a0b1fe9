// TForm2: the hover hints of the block map. After a scan, resting the mouse on the map
// shows the place's text in the bitmap hint window: first after a pause, then following
// the mouse every 100 ms, hidden after three seconds without a change. Never during a scan.
#include <QTimer>

#include "scan/block_map.h"
#include "ui/unit2.h"
#include "ui/unit2_map.h"
#include "ui/widgets/bitmap_hint_window.h"

namespace ui {

void TForm2::Panel2MouseMove(int x, int y, QPoint global) {
  hintCursor_ = global;
  if (scanning_ || State.BlockHints.empty()) {
    // Hints off.
    panel2Hint_.clear();
    HideBlockHint();
    return;
  }
  const int place = scan::PlaceAt(x, y, Panel2->width());
  panel2Hint_ =
      QString::fromStdString(scan::HoverText(place, State.Geometry.BlockSizeMB, State.BlockHints));
  if (panel2Hint_.isEmpty()) {
    HideBlockHint();
    return;
  }
  if (HintWindow->isVisible()) return;  // the reshow timer follows the mouse
  if (panel2Hint_ == shownHint_) return;  // hidden after its time; shown again on another place
  if (!hintPauseTimer_->isActive()) hintPauseTimer_->start(kHintPauseMs);
}

void TForm2::ShowBlockHint() {
  if (scanning_ || panel2Hint_.isEmpty()) {
    HideBlockHint();
    return;
  }
  if (!HintWindow->isVisible() || panel2Hint_ != shownHint_ || hintCursor_ != shownCursor_) {
    HintWindow->BlockSizeMB = State.Geometry.BlockSizeMB;
    QRect rect = HintWindow->CalcHintRect(TBitmapHintWindow::kMaxWidth, panel2Hint_);
    rect.moveTopLeft(hintCursor_ + TBitmapHintWindow::kPointerGap);
    const bool changed = panel2Hint_ != shownHint_ || !HintWindow->isVisible();
    HintWindow->ActivateHint(rect, panel2Hint_, hintCursor_);
    shownHint_ = panel2Hint_;
    shownCursor_ = hintCursor_;
    if (changed) hintHideTimer_->start();
  }
  hintPauseTimer_->start(kHintReshowMs);
}

void TForm2::HideBlockHint() {
  hintPauseTimer_->stop();
  hintHideTimer_->stop();
  if (HintWindow && HintWindow->isVisible()) HintWindow->hide();
  if (panel2Hint_.isEmpty()) shownHint_.clear();
}

}  // namespace ui
