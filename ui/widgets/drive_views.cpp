/*
 * Replaces the standard look of tree nodes with a delegate that paints icon, text and selection
 * itself, and filters the keys that reach the tree. The delegate asks the view for IsBoldNode and
 * TextColor at each paint, so a changed rule shows at the next repaint. The view's palette is set
 * to match, so that the style's own selection colour does not show around the text.
 */
#include "ui/widgets/drive_views.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>

namespace ui {
namespace {

class NodeDelegate : public QStyledItemDelegate {
 public:
  explicit NodeDelegate(TTreeView* view) : QStyledItemDelegate(view), view_(view) {}

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const bool selected = option.state & QStyle::State_Selected;
    const QString text = index.data(Qt::DisplayRole).toString();
    QFont font = option.font;
    // IsBoldNode may be left empty; then only the selected node is bold.
    font.setBold(selected || (view_->IsBoldNode && view_->IsBoldNode(text)));
    font.setUnderline(selected || (option.state & QStyle::State_MouseOver));

    painter->save();
    // Clears the whole cell first, because the black selection box below covers just the text.
    painter->fillRect(option.rect, Qt::white);
    QRect area = option.rect;
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const QSize iconSize = option.decorationSize.isValid() ? option.decorationSize : QSize(16, 16);
    if (!icon.isNull()) {
      const QRect iconRect(area.left() + 1, area.top() + (area.height() - iconSize.height()) / 2, iconSize.width(),
                           iconSize.height());
      icon.paint(painter, iconRect);
    }
    // The first column keeps the icon's room even without an icon, so its texts line up: with a
    // 16-pixel icon they start 20 pixels in. Other columns without an icon start after 2.
    area.setLeft(area.left() + (icon.isNull() && index.column() > 0 ? 2 : iconSize.width() + 4));
    const QFontMetrics metrics(font);
    // The box is the text plus 2 pixels on each side, cut to the cell. A text 50 wide gets a box
    // of 54, of which 52 are open to the text; a longer one ends in an ellipsis.
    const QRect textRect(area.left(), area.top(), std::min(metrics.horizontalAdvance(text) + 4, area.width()),
                         area.height());
    if (selected) painter->fillRect(textRect, Qt::black);
    painter->setFont(font);
    painter->setPen(selected ? QColor(Qt::white) : view_->TextColor);
    painter->drawText(textRect.adjusted(2, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(text, Qt::ElideRight, textRect.width() - 2));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(std::max(size.height(), 18));
    QFont bold = option.font;
    // Measured in bold, as selecting a node makes it bold and a regular width would then cut it.
    // The 28 covers 20 pixels of icon room, 4 of box padding and 4 to spare.
    bold.setBold(true);
    size.setWidth(QFontMetrics(bold).horizontalAdvance(index.data().toString()) + 28);
    return size;
  }

 private:
  TTreeView* view_;
};

}  // namespace

TTreeView::TTreeView(QWidget* parent) : QTreeWidget(parent) {
  // setItemDelegate takes no ownership; the delegate is freed as a child of this view.
  setItemDelegate(new NodeDelegate(this));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setFrameShape(QFrame::NoFrame);
  setHeaderHidden(true);
  setMouseTracking(true);  // hot tracking
  setSelectionMode(QAbstractItemView::SingleSelection);
  QPalette pal = palette();
  pal.setColor(QPalette::Base, Qt::white);
  // The nodes draw their own selection; the rest of a selected row stays white.
  pal.setColor(QPalette::Highlight, Qt::white);
  pal.setColor(QPalette::HighlightedText, Qt::black);
  setPalette(pal);
}

void TTreeView::keyPressEvent(QKeyEvent* event) {
  // Character keys are dropped; navigation keys still move the highlight.
  const QString text = event->text();
  // This takes in the space bar and the '+', '-' and '*' keys, with which a tree view would open
  // and close nodes. Arrow keys carry no printable text, and Ctrl combinations go on to the base
  // class.
  if (!text.isEmpty() && !(event->modifiers() & Qt::ControlModifier) && text.at(0).isPrint()) {
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_F2) {  // no editing
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

}  // namespace ui
