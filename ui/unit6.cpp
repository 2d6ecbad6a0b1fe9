// TForm6: layout, the read-only boxes, and the fill from the chosen record.
#include "ui/unit6.h"

#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>

#include "ui/artwork.h"
#include "ui/qt_text.h"

namespace ui {
namespace {





constexpr const char* kReading = "드라이브의 볼륨 정보를 읽는 중입니다...";

// Column widths of the volume list (0: as wide as its caption needs).
constexpr std::array<int, 7> kColumnWidths{60, 80, 80, 60, 110, 110, 110};
// One entry per volume column, like kColumnWidths. Both arrays are indexed without a range check,
// so neither may have fewer entries than device::kVolumeColumns. The entries give only the
// horizontal part; the code that uses them adds Qt::AlignVCenter.
constexpr std::array<Qt::Alignment::Int, 7> kColumnAlignment{
    Qt::AlignLeft, Qt::AlignLeft, Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignRight, Qt::AlignRight};

// The window's background: dark blue with the product title and its tag, a white strip
// with a drive icon behind the model, and a white area behind the boxes and the list.
QPixmap InformationSkin() {
  QPixmap skin = TDriveTaskWindow::TitledSkin("INFORMATION");
  QPainter p(&skin);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(8, 32, 624, 32), 4, 4);
  DrawDisk(p, QRectF(20, 34, 26, 28), QColor(255, 128, 0));
  // The area ends at x 634 and y 474, so it encloses GroupBox8 (12 to 628, from y 72) and
  // ListView1 (down to y 468). Moving either control means moving this rectangle too.
  p.drawRoundedRect(QRectF(6, 70, 628, 404), 4, 4);
  return skin;
}

}  // namespace

// The flag is kept by reference and shared by the boxes of one window, so it must live as long as
// the boxes handle the mouse. One flag is enough because a press and its release go to the same
// box.
TReadOnlyCheckBox::TReadOnlyCheckBox(const QString& caption, QWidget* parent, bool& clickFlag)
    : QCheckBox(caption, parent), clickFlag_(clickFlag) {}

// The space bar reaches the box as the letter A, which a box ignores.
void TReadOnlyCheckBox::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space) {
    QKeyEvent other(e->type(), Qt::Key_A, e->modifiers(), "A");
    QCheckBox::keyPressEvent(&other);
    return;
  }
  QCheckBox::keyPressEvent(e);
}

// A check box toggles when the space bar is released after a press, so the release is swapped like
// the press and the base class sees a matching pair. The base class ignores the substitute event,
// not e, so the space bar is not passed on to the parent.
void TReadOnlyCheckBox::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Space) {
    QKeyEvent other(e->type(), Qt::Key_A, e->modifiers(), "A");
    QCheckBox::keyReleaseEvent(&other);
    return;
  }
  QCheckBox::keyReleaseEvent(e);
}

void TReadOnlyCheckBox::mousePressEvent(QMouseEvent* e) {
  // Stored before the base class handles the press, while the box still has the state to be put
  // back.
  clickFlag_ = isChecked();
  QCheckBox::mousePressEvent(e);
}

void TReadOnlyCheckBox::mouseReleaseEvent(QMouseEvent* e) {
  // The base class must go first, because it toggles the box on release. A checked box stores true
  // on press, becomes unchecked here, and setChecked(true) then restores it. If the mouse is
  // released outside the box nothing has toggled, and the restore changes nothing.
  QCheckBox::mouseReleaseEvent(e);
  setChecked(clickFlag_);
}

// Qt delivers the second press of a double click as this event, and the release after it toggles
// the box again. The state is therefore stored here as well.
void TReadOnlyCheckBox::mouseDoubleClickEvent(QMouseEvent* e) {
  clickFlag_ = isChecked();
  QCheckBox::mouseDoubleClickEvent(e);
}

TForm6::TForm6(platform::Machine& machine, TForm1* form1) : TDriveTaskWindow(machine, form1, "Form6") {
  setFont(Face("굴림", 12));
  BuildControls();
}

void TForm6::BuildControls() {
  // Created first so that it lies lowest: Qt stacks later siblings above earlier ones, and this
  // label covers the whole client area.
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(0, 0, kClientWidth, kClientHeight);
  Image1->setPixmap(InformationSkin());

  Panel2 = BuildTitlePanel("Panel2", QRect(kClientWidth - 438 - 6, 6, 438, 19));

  Label1 = new QLabel(U("MODEL :"), this);
  Label1->setObjectName("Label1");
  Label1->setGeometry(60, 36, 533, 23);
  Label1->setAlignment(Qt::AlignCenter);
  Label1->setTextFormat(Qt::PlainText);
  Label1->setFont(Face("Arial Black", 16, true));
  QPalette blue = Label1->palette();
  blue.setColor(QPalette::WindowText, Qt::blue);
  blue.setColor(QPalette::Window, Qt::white);
  Label1->setPalette(blue);
  Label1->setAutoFillBackground(true);

  GroupBox8 = new QGroupBox(U("[ Device Features/command sets supported ] "), this);
  GroupBox8->setObjectName("GroupBox8");
  GroupBox8->setGeometry(12, 72, 616, 262);
  QPalette white = GroupBox8->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::WindowText, Qt::black);
  GroupBox8->setPalette(white);
  GroupBox8->setAutoFillBackground(true);

  // Left column cbinfo01-13, right column cbinfo15-26, then cbinfo14 at its bottom.
  const QFont boxFont = SmallFace();
  // Box i takes its caption and name from entry i of device::kFeatureFlags, and FormActivate reads
  // the same entry for its state. The table needs at least as many entries as cbinfo.
  for (std::size_t i = 0; i < cbinfo.size(); ++i) {
    const auto& flag = device::kFeatureFlags[i];
    auto* box = new TReadOnlyCheckBox(U(flag.Caption), GroupBox8, checkFlag_);
    box->setObjectName(U(flag.Box));
    box->setFont(boxFont);
    int column = 0;
    int row = static_cast<int>(i);
    // Indexes 0 to 12 fill the left column and 14 to 25 fill rows 0 to 11 of the right one. Index
    // 13 goes to row 12 on the right, at x 204 and y 236; as row 13 on the left it would start at
    // y 254 and run past the group box's height of 262.
    if (i >= 14) {
      column = 1;
      row = static_cast<int>(i) - 14;
    } else if (i == 13) {
      column = 1;
      row = 12;
    }
    box->setGeometry(8 + column * 196, 20 + row * 18, 194, 17);
    cbinfo[i] = box;
  }

  Panel1 = new QFrame(GroupBox8);
  Panel1->setObjectName("Panel1");
  Panel1->setGeometry(402, 20, 206, 234);
  QPalette black = Panel1->palette();
  black.setColor(QPalette::Window, Qt::black);
  Panel1->setPalette(black);
  Panel1->setAutoFillBackground(true);

  const QFont labelFont = SmallFace();
  // Copied after Panel1's palette was changed, so the labels take over its black background and
  // differ only in the text colour.
  QPalette labelColour = Panel1->palette();
  labelColour.setColor(QPalette::WindowText, TColor(kLabelColour));
  auto makeLabel = [&](const QString& caption, const QString& name, int y) {
    auto* label = new QLabel(caption, Panel1);
    label->setObjectName(name);
    label->setGeometry(8, y, 194, 16);
    label->setTextFormat(Qt::PlainText);
    label->setFont(labelFont);
    label->setPalette(labelColour);
    return label;
  };
  // Twelve labels share the panel at steps of 19. With lbinfo05 as the fifth entry, Label16 gets y
  // 82 and lbinfo05 moves to y 101; the last label starts at 215 and ends at 231, within the
  // panel's 234. Label16 stays null if no entry bears the name lbinfo05.
  int y = 6;
  for (std::size_t i = 0; i < lbinfo.size(); ++i) {
    if (device::kValueLabels[i].Label == "lbinfo05") {
      Label16 = makeLabel(U("UltraDMA Set Value :"), "Label16", y);
      y += 19;
    }
    lbinfo[i] = makeLabel(U(device::kValueLabels[i].DesignCaption), U(device::kValueLabels[i].Label), y);
    y += 19;
  }

  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName("ListView1");
  ListView1->setGeometry(12, 340, 616, 128);
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setColumnCount(static_cast<int>(device::kVolumeColumns.size()));
  ListView1->setFont(SmallFace());
  QStringList headers;
  for (const auto& column : device::kVolumeColumns) headers << U(column);
  ListView1->setHeaderLabels(headers);
  ListView1->header()->setSectionsClickable(false);
  ListView1->header()->setSectionsMovable(false);
  ListView1->setSortingEnabled(false);
  for (int c = 0; c < ListView1->columnCount(); ++c) {
    ListView1->setColumnWidth(c, kColumnWidths[static_cast<std::size_t>(c)]);
    ListView1->headerItem()->setTextAlignment(c, Qt::Alignment(kColumnAlignment[static_cast<std::size_t>(c)]) | Qt::AlignVCenter);
  }
  ListView1->installEventFilter(this);

  // A child of the viewport, so it lies over the rows and below the header. It stays hidden until
  // FormActivate starts a read.
  LabelReading = new QLabel(U(kReading), ListView1->viewport());
  LabelReading->setObjectName("LabelReading");
  LabelReading->setGeometry(0, 8, 612, 20);
  LabelReading->setAlignment(Qt::AlignCenter);
  LabelReading->hide();
}

// Returning true keeps the key from the list's own handler, so the arrow keys and typing cannot
// move the selection. Mouse events still get through, and other events go on to the base class.
bool TForm6::eventFilter(QObject* watched, QEvent* e) {
  // The list swallows every key.
  if (watched == ListView1 && (e->type() == QEvent::KeyPress || e->type() == QEvent::KeyRelease)) return true;
  return TDriveTaskWindow::eventFilter(watched, e);
}

// Fills the window in two stages: what the record holds appears at once, while the volume list is
// emptied and covered by LabelReading until ShowInformation brings the rows. Clearing the list
// first keeps an earlier drive's rows from standing under the new model name.
void TForm6::FormActivate() {
  // Boxes and values come from the record: no drive is asked for them.
  for (std::size_t i = 0; i < cbinfo.size(); ++i) cbinfo[i]->setChecked(device::FeatureChecked(device::kFeatureFlags[i], drive_.Infomation));
  const auto values = device::ValueTexts(drive_.Infomation);
  for (std::size_t i = 0; i < lbinfo.size(); ++i) lbinfo[i]->setText(U(values[i]));
  ListView1->clear();
  Label1->setText(U(drive_.Model));
  LabelReading->show();

  // The volume rows ask the file-system services, which can wait long on a failing drive.
  ReadOffThread([&machine = machine_, drive = drive_, this]() -> std::function<void()> {
    device::T_SystemDrives volumes(machine);
    device::DriveInformation information = device::BuildDriveInformation(
        drive, machine, [&volumes](char letter, platform::PartitionInformation& info) {
          volumes.QueryVolumePartition(letter, info);
        });
    return [this, information = std::move(information)] { ShowInformation(information); };
  });
}

void TForm6::ShowInformation(const device::DriveInformation& information) {
  shown_ = information;
  LabelReading->hide();
  // Cleared again although FormActivate has done so: when two reads finish one after the other,
  // the second would otherwise append its rows to those of the first.
  ListView1->clear();
  for (const auto& row : information.Volumes) {
    // Constructing the item with the tree as its parent appends it and gives the tree ownership,
    // so clear() deletes it.
    auto* item = new QTreeWidgetItem(ListView1);
    const QColor colour = TColor(row.TextColour);
    for (int c = 0; c < ListView1->columnCount(); ++c) {
      item->setText(c, U(row.Cell(c)));
      item->setForeground(c, colour);
      item->setTextAlignment(c, Qt::Alignment(kColumnAlignment[static_cast<std::size_t>(c)]) | Qt::AlignVCenter);
    }
  }
}

}  // namespace ui
