#pragma once
// The tree and report list of the drive pages. Node texts cannot be edited, typed
// characters are dropped (no typing search), and only a mouse click chooses: moving the
// highlight with the keyboard chooses nothing. Drawing: navy text on white, bold or regular
// by a rule of the window, the selected node bold and underlined, white on black.
#include <QColor>
#include <QTreeWidget>
#include <functional>

namespace ui {

class TTreeView : public QTreeWidget {
  Q_OBJECT
 public:
  explicit TTreeView(QWidget* parent);

  // Which nodes are drawn bold (by their text).
  std::function<bool(const QString&)> IsBoldNode;
  // Text colour of unselected nodes.
  QColor TextColor = QColor(0, 0, 128);

  void keyboardSearch(const QString&) override {}

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace ui
