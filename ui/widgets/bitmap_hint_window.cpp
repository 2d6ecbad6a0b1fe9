#include "ui/widgets/bitmap_hint_window.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "scan/block_map.h"

namespace ui {
namespace {

QColor FromTColor(std::uint32_t colour) {
  const scan::Rgb rgb = scan::RgbOf(colour);
  return {rgb.red, rgb.green, rgb.blue};
}

QRect ScreenBounds(const QPoint& at) {
  QScreen* screen = QGuiApplication::screenAt(at);
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->geometry() : QRect(0, 0, 1920, 1080);
}

}  // namespace

TBitmapHintWindow::TBitmapHintWindow(QWidget* parent)
    : QWidget(parent, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput),
      bitmap_(kIconSize, kIconSize) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  // The pointer goes through to the map, also at the window system's level.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  bitmap_.fill(Qt::black);
}

QRect TBitmapHintWindow::CalcHintRect(int maxWidth, const QString& hint) const {
  const QRect text = fontMetrics().boundingRect(QRect(0, 0, maxWidth, 100000), Qt::TextWordWrap, hint);
  return {0, 0, text.width() + 6, text.height() + 2};
}

void TBitmapHintWindow::ActivateHint(QRect rect, const QString& hint, std::optional<QPoint> pointer) {
  bitmap_.fill(Qt::black);
  iconIndex_ = scan::HintIconIndex(hint.toStdString());
  {
    QPainter p(&bitmap_);
    const QPixmap& icon = Images[static_cast<std::size_t>(iconIndex_)];
    if (!icon.isNull()) p.drawPixmap(QRect(0, 0, kIconSize, kIconSize), icon);
  }
  caption_ = hint;

  rect.setBottom(rect.bottom() + kIconSize + 12);
  rect.setRight(rect.right() + 4);
  const int textWidth = fontMetrics().horizontalAdvance(caption_);
  if (textWidth < kIconSize) rect.setRight(rect.right() + kIconSize - textWidth + 4);

  // Shown one pixel right of and below the place asked for, then kept on the screen.
  rect.translate(1, 1);
  const QRect screen = ScreenBounds(pointer ? *pointer : rect.topLeft());
  if (pointer) {
    // Pushed back from an edge it would cover the pointer, and a window that comes up under
    // the pointer takes the pointer from the map, which hides the hint at once.
    if (rect.right() > screen.right()) rect.moveRight(pointer->x() - kPointerGap.x());
    if (rect.bottom() > screen.bottom()) rect.moveBottom(pointer->y() - kPointerGap.y());
  }
  if (rect.bottom() > screen.bottom()) rect.moveBottom(screen.bottom());
  if (rect.right() > screen.right()) rect.moveRight(screen.right());
  if (rect.left() < screen.left()) rect.moveLeft(screen.left());
  if (rect.top() < screen.top()) rect.moveTop(screen.top());
  setGeometry(rect);
  update();
  show();  // topmost by its window kind, and never activated
}

QColor TBitmapHintWindow::TextColour() const { return FromTColor(scan::HintTextColour(caption_.toStdString())); }

void TBitmapHintWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Color);
  p.setPen(QPen(FromTColor(scan::HintFrameColour), 2));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));

  p.setPen(FromTColor(scan::HintHeaderColour));
  const QString header = QString::fromStdString(scan::HintHeader(BlockSizeMB));
  p.drawText(QRect(10, 6, width() - 10, fontMetrics().height()), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine,
             header);

  p.setPen(TextColour());
  p.drawText(QRect(4, kIconSize + 8, width() - 4, height() - kIconSize - 8),
             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, caption_);
  p.drawPixmap(4, 4, bitmap_);
}

}  // namespace ui
