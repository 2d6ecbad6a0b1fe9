// The six filter tabs of the file scan window and the settings record built from them.
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QTabWidget>
#include <QToolButton>

#include "ui/qt_text.h"
#include "ui/unit3.h"
#include "ui/unit3_texts.h"

namespace ui {

namespace {

// Page width the tabs are laid out to. PageControl2 is 2 pixels wider (380), and a heading
// starting at x 10 gets 378 - 20 = 358, which leaves 10 pixels free on each side.
constexpr int kTabWidth = 378;

QLabel* Heading(QWidget* tab, const char* text) {
  auto* label = new QLabel(U(text), tab);
  label->setGeometry(10, 10, kTabWidth - 20, 18);
  return label;
}

// Every page puts its box at the same spot, so it does not move when the user changes tabs. Its
// state only reaches the search through FilterSettings, which turns it into one of the Use fields.
QCheckBox* UseBox(QWidget* tab, const char* name, const char* text) {
  auto* box = new QCheckBox(U(text), tab);
  box->setObjectName(name);
  box->setGeometry(10, 128, 160, 20);
  return box;
}

QLineEdit* Entry(QWidget* tab, const char* name, const QRect& geometry) {
  auto* edit = new QLineEdit(tab);
  edit->setObjectName(name);
  edit->setGeometry(geometry);
  return edit;
}

QComboBox* ListChoice(QWidget* tab, const char* name, const QRect& geometry) {
  auto* box = new QComboBox(tab);  // not editable: only the list's items can be chosen
  box->setObjectName(name);
  box->setGeometry(geometry);
  return box;
}

QToolButton* TabButton(QWidget* tab, const char* name, const char* text, const QRect& geometry) {
  auto* button = new QToolButton(tab);
  button->setObjectName(name);
  button->setText(U(text));
  button->setGeometry(geometry);
  return button;
}

// The order of the items matters: FilterSettings passes on the chosen index, not the text, and the
// change handlers compare that index with search::CompareRange. The size and date tabs share this
// list, so a change here affects both.
QStringList CompareItems() {
  QStringList items;
  for (const char* item : search::kCompareItems) items << U(item);
  return items;
}

std::uint8_t Flag(const QCheckBox* box) { return box->isChecked() ? 1 : 0; }

}  // namespace

// GroupBox1 must exist before this runs, since it becomes the parent of the tab control. The pages
// and their controls are owned through Qt's parent chain, so nothing here is deleted by hand.
void TForm3::BuildFilterTabs() {
  PageControl2 = new QTabWidget(GroupBox1);
  PageControl2->setObjectName("PageControl2");
  PageControl2->setGeometry(236, 14, kTabWidth + 2, 184);
  // Captions and pages are paired by position, and the Build calls below pick pages by the same
  // index. Moving a caption means moving its call too, or the controls land under the wrong
  // heading. The object names count from 1, so tabs[0] is "TabSheet1".
  const char* const captions[] = {"이름", "종류", "크기", "속성", "날짜", "경로"};
  QWidget* tabs[6];
  for (int i = 0; i < 6; ++i) {
    tabs[i] = new QWidget(PageControl2);
    tabs[i]->setObjectName(QString("TabSheet%1").arg(i + 1));
    PageControl2->addTab(tabs[i], U(captions[i]));
  }
  BuildNameTabs(tabs[0], tabs[1]);
  BuildSizeTab(tabs[2]);
  BuildAttrTab(tabs[3]);
  BuildDateTab(tabs[4]);
  BuildPathTab(tabs[5]);
  PageControl2->setVisible(false);
}

void TForm3::BuildNameTabs(QWidget* name, QWidget* kind) {
  Heading(name, "1. 검색이름을 지정해 주세요!!");
  cbo_FName = Entry(name, "cbo_FName", QRect(10, 40, 250, 22));
  Chk_FileName = UseBox(name, "Chk_FileName", "이름검사함");

  Heading(kind, "2. 검색확장자를 지정해 주세요!!");
  Edit3 = Entry(kind, "Edit3", QRect(10, 40, 120, 22));
  // The event filter is what makes Enter work in this box; see Edit3KeyPress.
  Edit3->installEventFilter(this);
  SpeedButton5 = TabButton(kind, "SpeedButton5", "추가", QRect(136, 39, 56, 24));
  connect(SpeedButton5, &QToolButton::clicked, this, &TForm3::SpeedButton5Click);
  cbo_FKind = Entry(kind, "cbo_FKind", QRect(10, 72, 250, 22));
  // Disabled, so the user cannot type here: the list of extensions grows through SpeedButton5Click
  // and is emptied by SpeedButton6Click. Setting the text from code still works on a disabled box.
  cbo_FKind->setEnabled(false);
  SpeedButton6 = TabButton(kind, "SpeedButton6", "삭제", QRect(266, 71, 56, 24));
  connect(SpeedButton6, &QToolButton::clicked, this, &TForm3::SpeedButton6Click);
  Chk_FileExt = UseBox(kind, "Chk_FileExt", "확장자검사함");
}

void TForm3::BuildSizeTab(QWidget* tab) {
  Heading(tab, "3. 검색크기를 지정해 주세요!!");
  ComboBox2 = ListChoice(tab, "ComboBox2", QRect(10, 40, 90, 22));
  ComboBox2->addItems(CompareItems());
  // Connected only after the items are in. Adding the first item to an empty combo box moves its
  // index from -1 to 0 and emits this signal, and ComboBox2Change would then use Label26, Edit5
  // and Label36 while they are still null.
  connect(ComboBox2, &QComboBox::currentIndexChanged, this, &TForm3::ComboBox2Change);
  // Digits only, as many as a byte count of a few terabytes needs.
  auto* digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
  Edit4 = Entry(tab, "Edit4", QRect(106, 40, 110, 22));
  Label35 = new QLabel(U("0Bytes"), tab);
  Label35->setObjectName("Label35");
  Label35->setGeometry(222, 43, 140, 16);
  Label26 = new QLabel("~", tab);
  Label26->setObjectName("Label26");
  Label26->setGeometry(90, 74, 12, 16);
  Edit5 = Entry(tab, "Edit5", QRect(106, 70, 110, 22));
  Label36 = new QLabel(U("0Bytes"), tab);
  Label36->setObjectName("Label36");
  Label36->setGeometry(222, 73, 140, 16);
  // Both bounds get the same limits and share one validator, which the window owns. The event
  // filter refuses unwanted keys and also refreshes the byte labels on key release.
  for (QLineEdit* box : {Edit4, Edit5}) {
    box->setMaxLength(kSizeBoxLength);
    box->setValidator(digits);
    box->installEventFilter(this);
  }
  // The upper bound starts hidden; ComboBox2Change shows it once the range comparison is chosen.
  for (QWidget* w : std::initializer_list<QWidget*>{Label26, Edit5, Label36}) w->setVisible(false);
  Chk_FileSize = UseBox(tab, "Chk_FileSize", "크기검사함");
}

void TForm3::BuildAttrTab(QWidget* tab) {
  Heading(tab, "4. 검색속성을 지정해 주세요!!");
  // Field points at the window's own pointer member, so the loop below can both create the box and
  // store it where FilterSettings reads it.
  struct Box {
    QCheckBox** Field;
    const char* Name;
    const char* Text;
    QRect Geometry;
  };
  const Box boxes[] = {
      {&CheckBox7, "CheckBox7", "기록(A)", {10, 36, 110, 20}},
      {&CheckBox8, "CheckBox8", "숨김(H)", {10, 58, 110, 20}},
      {&CheckBox9, "CheckBox9", "읽기전용(R)", {10, 80, 110, 20}},
      {&CheckBox10, "CheckBox10", "시스템(S)", {130, 36, 120, 20}},
      {&CheckBox11, "CheckBox11", "압축파일(ntfs)", {130, 58, 120, 20}},
      {&CheckBox12, "CheckBox12", "암호파일(ntfs)", {130, 80, 120, 20}},
      {&CheckBox13, "CheckBox13", "", {260, 36, 100, 20}},
      {&CheckBox14, "CheckBox14", "", {260, 58, 100, 20}},
      {&CheckBox15, "CheckBox15", "", {260, 80, 100, 20}},
  };
  for (const auto& box : boxes) {
    *box.Field = new QCheckBox(U(box.Text), tab);
    (*box.Field)->setObjectName(box.Name);
    (*box.Field)->setGeometry(box.Geometry);
  }
  // These three have no caption and start hidden and unchecked, yet they must exist because
  // FilterSettings reads them with the others.
  for (QCheckBox* hidden : {CheckBox13, CheckBox14, CheckBox15}) hidden->setVisible(false);
  Chk_FileAttr = UseBox(tab, "Chk_FileAttr", "속성검사함");
}

void TForm3::BuildDateTab(QWidget* tab) {
  Heading(tab, "5. 검색날짜를 지정해 주세요!!");
  ComboBox3 = ListChoice(tab, "ComboBox3", QRect(10, 40, 90, 22));
  ComboBox3->addItems(CompareItems());
  // As on the size tab, this is connected after the items are added, because ComboBox3Change uses
  // Label32 and ComboBox7 to ComboBox9, which are created further down.
  connect(ComboBox3, &QComboBox::currentIndexChanged, this, &TForm3::ComboBox3Change);
  // The year, month and day boxes are created without items. While a box is empty its currentText
  // is an empty string, and FilterSettings passes that on.
  ComboBox4 = ListChoice(tab, "ComboBox4", QRect(106, 40, 66, 22));
  ComboBox5 = ListChoice(tab, "ComboBox5", QRect(176, 40, 48, 22));
  ComboBox6 = ListChoice(tab, "ComboBox6", QRect(228, 40, 48, 22));
  Label32 = new QLabel("~", tab);
  Label32->setObjectName("Label32");
  Label32->setGeometry(90, 74, 12, 16);
  ComboBox7 = ListChoice(tab, "ComboBox7", QRect(106, 70, 66, 22));
  ComboBox8 = ListChoice(tab, "ComboBox8", QRect(176, 70, 48, 22));
  ComboBox9 = ListChoice(tab, "ComboBox9", QRect(228, 70, 48, 22));
  for (QWidget* w : std::initializer_list<QWidget*>{Label32, ComboBox7, ComboBox8, ComboBox9}) w->setVisible(false);
  Chk_FileDate = UseBox(tab, "Chk_FileDate", "날짜검사함");
}

void TForm3::BuildPathTab(QWidget* tab) {
  Heading(tab, "6. 검색시 분류되기 원하는 폴더를선택. ");
  Edit1 = Entry(tab, "Edit1", QRect(10, 40, 250, 22));
  Edit1->setReadOnly(true);  // only the folder browser fills it
  Edit1->installEventFilter(this);
  SpeedButton7 = TabButton(tab, "SpeedButton7", "..경로", QRect(266, 39, 64, 24));
  connect(SpeedButton7, &QToolButton::clicked, this, &TForm3::SpeedButton7Click);
  Chk_FilePath = UseBox(tab, "Chk_FilePath", "경로검사함");
}

// Copies the controls as they stand and checks nothing. Values are taken even from tabs whose use
// box is unticked and from hidden upper bounds, so a reader must look at the Use flags and at
// SizeOp or DateOp first. Sizes and dates stay text here.
search::filter_Value_ TForm3::FilterSettings() const {
  search::filter_Value_ v;
  v.UseName = Flag(Chk_FileName);
  v.UseExt = Flag(Chk_FileExt);
  v.UseSize = Flag(Chk_FileSize);
  v.UseAttr = Flag(Chk_FileAttr);
  v.UseDate = Flag(Chk_FileDate);
  v.UsePath = Flag(Chk_FilePath);
  v.NamePattern = cbo_FName->text().toStdString();
  v.ExtPattern = cbo_FKind->text().toStdString();
  v.SizeOp = static_cast<std::int16_t>(ComboBox2->currentIndex());
  v.SizeFrom = Edit4->text().toStdString();
  v.SizeTo = Edit5->text().toStdString();
  v.AttrA = Flag(CheckBox7);
  v.AttrH = Flag(CheckBox8);
  v.AttrR = Flag(CheckBox9);
  v.AttrS = Flag(CheckBox10);
  v.AttrC = Flag(CheckBox11);
  v.AttrE = Flag(CheckBox12);
  // The field numbers do not follow the box numbers: CheckBox13 fills AttrX2 and CheckBox14 fills
  // AttrX1.
  v.AttrX2 = Flag(CheckBox13);
  v.AttrX1 = Flag(CheckBox14);
  v.AttrX3 = Flag(CheckBox15);
  v.DateOp = static_cast<std::int16_t>(ComboBox3->currentIndex());
  v.YearFrom = ComboBox4->currentText().toStdString();
  v.MonthFrom = ComboBox5->currentText().toStdString();
  v.DayFrom = ComboBox6->currentText().toStdString();
  v.YearTo = ComboBox7->currentText().toStdString();
  v.MonthTo = ComboBox8->currentText().toStdString();
  v.DayTo = ComboBox9->currentText().toStdString();
  v.FolderPath = Edit1->text().toStdString();
  return v;
}

// Joins extensions with semicolons: "txt" and then "doc" gives "txt;doc". Duplicates are kept.
// Passing both texts to one arg call replaces the two markers together, so a "%2" typed by the
// user is not taken for a marker.
void TForm3::SpeedButton5Click() {
  const QString added = Edit3->text();
  cbo_FKind->setText(cbo_FKind->text().isEmpty() ? added : QString("%1;%2").arg(cbo_FKind->text(), added));
  Edit3->clear();
}

void TForm3::SpeedButton6Click() { cbo_FKind->clear(); }

// When ChooseFolder returns nothing, the folder chosen earlier stays in Edit1.
void TForm3::SpeedButton7Click() {
  // The folder filter compares folders in the form the browser gives them.
  if (const auto folder = ChooseFolder()) Edit1->setText(U(*folder));
}

void TForm3::ComboBox2Change() {
  const bool range = ComboBox2->currentIndex() == search::CompareRange;
  // Entering the range comparison starts with an empty upper bound. The label is reset by hand
  // because clearing from code causes no key release, which is what normally refreshes it. Leaving
  // the range only hides the controls, so the old text stays until the range is chosen again.
  if (range) {
    Edit5->clear();
    Label36->setText(U(search::SizeLabelText(std::nullopt)));
  }
  for (QWidget* w : std::initializer_list<QWidget*>{Label26, Edit5, Label36}) w->setVisible(range);
}

// Unlike the size tab, the second date keeps its earlier choice when the range is selected again.
void TForm3::ComboBox3Change() {
  const bool range = ComboBox3->currentIndex() == search::CompareRange;
  for (QWidget* w : std::initializer_list<QWidget*>{Label32, ComboBox7, ComboBox8, ComboBox9}) w->setVisible(range);
}

void TForm3::Edit4KeyUp() { Label35->setText(U(search::SizeLabelText(search::SizeBoxValue(Edit4->text().toStdString())))); }
void TForm3::Edit5KeyUp() { Label36->setText(U(search::SizeLabelText(search::SizeBoxValue(Edit5->text().toStdString())))); }

// Returning true swallows the event, while false lets the box handle it as usual. The labels are
// refreshed on release because by then the box already holds the character typed.
bool TForm3::SizeBoxKeyPress(QObject* box, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    if (box == Edit4) Edit4KeyUp();
    if (box == Edit5) Edit5KeyUp();
    return false;
  }
  if (event->type() != QEvent::KeyPress) return false;
  // Characters other than digits and backspace are refused; keys without a character
  // (arrows, Delete, Home) keep their usual meaning.
  const auto* key = static_cast<QKeyEvent*>(event);
  const QString text = key->text();
  // Backspace needs its own test because it carries a control character as text and would
  // otherwise be refused below.
  if (text.isEmpty() || key->key() == Qt::Key_Backspace) return false;
  // Shortcuts can also arrive with a control character as their text, so they have to be let
  // through before the digit test.
  if (key->matches(QKeySequence::Paste) || key->matches(QKeySequence::Cut) || key->matches(QKeySequence::Copy) ||
      key->matches(QKeySequence::SelectAll) || key->matches(QKeySequence::Undo))
    return false;  // the validator still refuses pasted text that is not digits
  // "7" gives false and reaches the box; "a" gives true and is dropped. Enter is dropped too,
  // since its text is a carriage return.
  return !(text.size() == 1 && text[0] >= '0' && text[0] <= '9');
}

// Enter adds the typed extension, or acts as SpeedButton4 when the box is empty. As adding clears
// the box, typing "jpg" and pressing Enter twice first adds it and then triggers SpeedButton4.
// Other keys pass through.
bool TForm3::Edit3KeyPress(QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  const auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) return false;
  if (Edit3->text().isEmpty())
    SpeedButton4Click();
  else
    SpeedButton5Click();
  // Enter is used up here, so the dialog does not act on it as well.
  return true;
}

bool TForm3::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Edit4 || watched == Edit5) return SizeBoxKeyPress(watched, event);
  if (watched == Edit3) return Edit3KeyPress(event);
  // A click on the read-only path box is swallowed and the focus goes to the group box, so the
  // click places no cursor in it. Its other events go on to the base class.
  if (watched == Edit1 && event->type() == QEvent::MouseButtonPress) {
    GroupBox1->setFocus();
    return true;
  }
  // Events not handled above must still reach the base class, whose own filtering would otherwise
  // be lost.
  return TBorderlessDialog::eventFilter(watched, event);
}

}  // namespace ui
