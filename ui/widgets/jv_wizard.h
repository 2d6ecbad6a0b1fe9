#pragma once
// The step-by-step wizard: welcome and interior pages, a button bar with Back and Next,
// page enter and exit events, and Next/Back events whose handlers may keep the page (Stop).
// After a Next handler returns, the wizard moves to the page after the one that is current
// at that moment; with no current page it moves to page 0. Back moves to the page before.
#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QStackedWidget;

namespace ui {

class TJvWizardPage : public QWidget {
  Q_OBJECT
 public:
  enum class Kind { Welcome, Interior };
  static constexpr int kHeaderHeight = 70;

  TJvWizardPage(Kind kind, QWidget* parent);

  [[nodiscard]] Kind PageKind() const { return kind_; }
  // Interior pages show a header with a bold title and a subtitle ("\r\n" breaks lines).
  void SetHeader(const QString& title, const QString& subtitle);
  [[nodiscard]] QString HeaderTitle() const;
  [[nodiscard]] QString HeaderSubtitle() const;

  // Whether Back is offered on this page.
  bool EnableBack = true;

  std::function<void(bool& stop)> OnNextButtonClick;
  std::function<void(bool& stop)> OnBackButtonClick;
  std::function<void()> OnEnterPage;
  std::function<void()> OnExitPage;

 private:
  Kind kind_;
  QWidget* header_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
};

class TJvWizard : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kButtonBarHeight = 42;

  explicit TJvWizard(QWidget* parent);

  TJvWizardPage* AddPage(TJvWizardPage::Kind kind);
  [[nodiscard]] int PageCount() const { return static_cast<int>(pages_.size()); }
  [[nodiscard]] TJvWizardPage* Page(int index) const { return pages_.at(static_cast<std::size_t>(index)); }

  // -1 when no page is current.
  [[nodiscard]] int ActivePageIndex() const { return active_; }
  [[nodiscard]] TJvWizardPage* ActivePage() const;
  // Makes a page current (exit event of the old page, enter event of the new one). An index
  // outside the pages leaves the wizard with no current page.
  void SetActivePageIndex(int index);

  // What the two buttons do.
  void Next();
  void Back();

  [[nodiscard]] QPushButton* BackButton() const { return back_; }
  [[nodiscard]] QPushButton* NextButton() const { return next_; }
  // The bar under the pages; the window places its footer on it.
  [[nodiscard]] QWidget* ButtonBar() const { return bar_; }

 private:
  void UpdateButtons();

  QStackedWidget* stack_ = nullptr;
  QWidget* blank_ = nullptr;  // shown while no page is current
  QWidget* bar_ = nullptr;
  QPushButton* back_ = nullptr;
  QPushButton* next_ = nullptr;
  std::vector<TJvWizardPage*> pages_;
  int active_ = -1;
  bool busy_ = false;  // a Next or Back handler is running
};

}  // namespace ui
