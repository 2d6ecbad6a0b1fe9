#pragma once
// A captioned group of radio buttons in columns with an item index (-1 for none). Click
// runs when the index changes, by the user or by the program, as the windows expect.
#include <QGroupBox>
#include <QStringList>
#include <functional>
#include <vector>

class QRadioButton;

namespace ui {

class TRadioGroup : public QGroupBox {
  Q_OBJECT
 public:
  TRadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);

  [[nodiscard]] int ItemIndex() const { return index_; }
  void SetItemIndex(int index);
  [[nodiscard]] QRadioButton* Button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
  [[nodiscard]] int Count() const { return static_cast<int>(buttons_.size()); }

  std::function<void()> OnClick;

 private:
  void Show(int index);

  std::vector<QRadioButton*> buttons_;
  int index_ = -1;
};

}  // namespace ui
