#include "ui/widgets/radio_group.h"

#include <QGridLayout>
#include <QRadioButton>

namespace ui {

TRadioGroup::TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent)
    : QGroupBox(caption, parent) {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(10, 4, 10, 4);
  const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    button->setAutoExclusive(false);  // the group keeps the index itself, so that none can be chosen
    grid->addWidget(button, i % rows, i / rows);
    connect(button, &QRadioButton::clicked, this, [this, i] {
      // A click on the chosen item keeps it chosen.
      if (i == index_) {
        Show(index_);
        return;
      }
      SetItemIndex(i);
    });
    buttons_.push_back(button);
  }
}

void TRadioGroup::Show(int index) {
  for (int i = 0; i < Count(); ++i) buttons_[static_cast<std::size_t>(i)]->setChecked(i == index);
}

void TRadioGroup::SetItemIndex(int index) {
  if (index < -1 || index >= Count()) index = -1;
  Show(index);
  if (index == index_) return;
  index_ = index;
  if (OnClick) OnClick();
}

}  // namespace ui
