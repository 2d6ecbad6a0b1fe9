/*
 * Shows one page at a time from a stack, above a bar with Back and Next buttons. A click first
 * runs the active page's handler, which can stop the move, and then SetActivePageIndex does the
 * change: exit step, swap, buttons, enter step. An index of -1 stands for no page, and a blank
 * widget is shown for it.
 */
#include "ui/widgets/jv_wizard.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ui {

TJvWizardPage::TJvWizardPage(Kind kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  setAutoFillBackground(true);
  // Pages of another kind get no header: their labels stay null, so SetHeader does nothing and the
  // two getters return empty strings.
  if (kind_ == Kind::Interior) {
    header_ = new QWidget(this);
    header_->setObjectName("Header");
    header_->setGeometry(0, 0, 620, kHeaderHeight);
    header_->setAutoFillBackground(true);
    QPalette pal = header_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    header_->setPalette(pal);
    title_ = new QLabel(header_);
    title_->setObjectName("HeaderTitle");
    title_->setGeometry(12, 6, 596, 16);
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    subtitle_ = new QLabel(header_);
    subtitle_->setObjectName("HeaderSubtitle");
    subtitle_->setGeometry(24, 16, 584, kHeaderHeight - 18);
    subtitle_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont small = subtitle_->font();
    small.setPixelSize(11);
    subtitle_->setFont(small);
    auto* line = new QFrame(header_);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(0, kHeaderHeight - 2, 620, 2);
  }
}

void TJvWizardPage::SetHeader(const QString& title, const QString& subtitle) {
  if (!title_) return;
  title_->setText(title);
  QString shown = subtitle;
  shown.replace("\r\n", "\n");
  subtitle_->setText(shown);
  // The label shows plain line feeds, while HeaderSubtitle returns the text as it was given,
  // "\r\n" included.
  subtitle_->setProperty("rawText", subtitle);
}

QString TJvWizardPage::HeaderTitle() const { return title_ ? title_->text() : QString(); }
QString TJvWizardPage::HeaderSubtitle() const {
  return subtitle_ ? subtitle_->property("rawText").toString() : QString();
}

TJvWizard::TJvWizard(QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  stack_ = new QStackedWidget(this);
  blank_ = new QWidget(stack_);
  // Added first, so it is what the stack shows at the start. It also shifts the stack's own
  // indexes by one against pages_, which is why pages are switched by widget and not by number.
  stack_->addWidget(blank_);
  layout->addWidget(stack_, 1);

  bar_ = new QWidget(this);
  bar_->setObjectName("ButtonBar");
  bar_->setFixedHeight(kButtonBarHeight);
  layout->addWidget(bar_);
  back_ = new QPushButton(QString::fromUtf8("< &이전"), bar_);
  back_->setObjectName("BackButton");
  next_ = new QPushButton(QString::fromUtf8("&다음 >"), bar_);
  next_->setObjectName("NextButton");
  back_->setGeometry(452, 9, 75, 25);
  next_->setGeometry(532, 9, 75, 25);
  connect(back_, &QPushButton::clicked, this, &TJvWizard::Back);
  connect(next_, &QPushButton::clicked, this, &TJvWizard::Next);
  UpdateButtons();
}

TJvWizardPage* TJvWizard::AddPage(TJvWizardPage::Kind kind) {
  auto* page = new TJvWizardPage(kind, stack_);
  // Named before it is appended, so the first page is "page0". The stack is its parent and frees
  // it; pages_ just refers to it.
  page->setObjectName(QString("page%1").arg(pages_.size()));
  stack_->addWidget(page);
  pages_.push_back(page);
  return page;
}

TJvWizardPage* TJvWizard::ActivePage() const { return active_ < 0 ? nullptr : pages_[static_cast<std::size_t>(active_)]; }

void TJvWizard::SetActivePageIndex(int index) {
  // An index out of range selects no page instead of failing.
  if (index < 0 || index >= PageCount()) index = -1;
  if (index == active_) return;
  // Runs while the old page is still the active and visible one.
  if (TJvWizardPage* old = ActivePage(); old && old->OnExitPage) old->OnExitPage();
  active_ = index;
  TJvWizardPage* page = ActivePage();
  stack_->setCurrentWidget(page ? static_cast<QWidget*>(page) : blank_);
  UpdateButtons();
  // Comes last, so the handler finds the new page shown and the buttons set, and may itself switch
  // to another page.
  if (page && page->OnEnterPage) page->OnEnterPage();
}

void TJvWizard::Next() {
  // Ignores clicks that arrive while a page's handler is still running, for instance when it has
  // opened a dialog. The flag is cleared before the page changes, so exit and enter steps may call
  // Next or Back.
  if (busy_) return;
  busy_ = true;
  bool stop = false;
  if (TJvWizardPage* page = ActivePage(); page && page->OnNextButtonClick) page->OnNextButtonClick(stop);
  busy_ = false;
  if (stop) return;
  // Read after the handler: one that itself goes from page 1 to 3 without setting `stop` ends on
  // page 4, if there is one. With no active page the move goes to the first; on the last page it
  // goes nowhere.
  const int target = active_ < 0 ? 0 : active_ + 1;
  if (target < PageCount()) SetActivePageIndex(target);
}

void TJvWizard::Back() {
  if (busy_ || active_ < 0) return;
  busy_ = true;
  bool stop = false;
  if (TJvWizardPage* page = ActivePage(); page->OnBackButtonClick) page->OnBackButtonClick(stop);
  busy_ = false;
  // Checked again, because the handler may have left the wizard without an active page.
  if (stop || active_ < 0) return;
  if (active_ - 1 >= 0) SetActivePageIndex(active_ - 1);
}

void TJvWizard::UpdateButtons() {
  TJvWizardPage* page = ActivePage();
  // EnableBack is read here, so a change to it on the shown page reaches the button at the next
  // UpdateButtons. Next stays enabled even on the last page, where a click still runs the page's
  // handler.
  back_->setEnabled(page && page->EnableBack && active_ > 0);
  next_->setEnabled(true);
}

}  // namespace ui
