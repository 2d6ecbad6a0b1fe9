// TForm5: layout, the reading state, and the table, figures and verdict of a read.
#include "ui/unit5.h"

#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTreeWidget>

#include "device/ata_cmd.h"
#include "ui/artwork.h"
#include "ui/qt_text.h"

namespace ui {
namespace {





// Changes one role in a copy of the label's own palette, so its other colours stay as they were.
void SetTextColour(QLabel* label, std::uint32_t colour) {
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, TColor(colour));
  label->setPalette(palette);
}

constexpr const char* kReading = "S.M.A.R.T. 정보를 읽는 중입니다...";
constexpr const char* kReadingFigure = "...";
// Red is the low byte in these constants: 0x0080FF is red 0xFF, green 0x80, blue 0x00. Written the
// usual RGB way round, orange would come out blue.
constexpr std::uint32_t kOrange = 0x0080FF;       // RGB(255,128,0)
constexpr std::uint32_t kRed = 0x0000FF;
constexpr std::uint32_t kHoursGreen = 0x00B500;   // RGB(0,181,0)

// Causes the ATA layer reports, in the words of the window.
struct CauseText {
  device::AtaErrorCode code;
  const char* text;
};
constexpr std::array<CauseText, 4> kCauses{{
    {device::AtaErrNotSupported,
     "드라이브 또는 연결 장치가 ATA 명령을 전달하지 않습니다 (ATA 패스스루가 없거나, 변환하지 않는 USB 브리지이거나, "
     "S.M.A.R.T.가 꺼져 있습니다)."},
    {device::AtaErrIo, "드라이브가 명령을 거부했거나 응답하지 않았습니다."},
    {device::AtaErrNoMemory, "메모리가 부족합니다."},
    {device::AtaErrBadDrive, "드라이브 번호가 잘못되었습니다."},
}};

// Column widths ("Current" and "Update" as wide as their captions need).
constexpr std::array<int, 8> kColumnWidths{185, 56, 45, 63, 70, 60, 56, 45};

// The window's background: dark blue with the product title and the tag S.M.A.R.T, three
// white panels for the verdict, the temperature and the hours, and a white table area.
QPixmap SmartSkin() {
  QPixmap skin = TDriveTaskWindow::TitledSkin("S.M.A.R.T");
  QPainter p(&skin);
  p.setRenderHint(QPainter::Antialiasing);

  p.setPen(Qt::NoPen);
  p.setBrush(Qt::white);
  // These rectangles must agree with the label positions in BuildControls, since the skin is only
  // a picture behind them. The verdict panel spans x 14 to 204, for example, and Label4 sits
  // inside it at 100 to 190.
  const QRectF verdict(14, 56, 190, 62), temperature(212, 56, 150, 62), hours(370, 56, 256, 62);
  for (const QRectF& panel : {verdict, temperature, hours}) p.drawRoundedRect(panel, 5, 5);
  // The table area leaves a thin white rim around ListView1: the list starts 4 pixels inside at
  // (18, 128) and ends 3 pixels inside at (623, 447).
  p.drawRoundedRect(QRectF(14, 124, 612, 326), 5, 5);

  // A magnifier with GOOD/BAD.
  p.setPen(QPen(QColor(40, 60, 110), 3));
  p.setBrush(QColor(200, 225, 255));
  p.drawEllipse(QRectF(22, 66, 26, 26));
  p.drawLine(QPointF(44, 88), QPointF(54, 100));
  p.setPen(QColor(40, 60, 110));
  p.setFont(Face("Arial Black", 10, true));
  p.drawText(QRectF(20, 100, 80, 16), Qt::AlignLeft | Qt::AlignVCenter, "GOOD/BAD");
  // Drives with °C and Hour.
  DrawDisk(p, QRectF(220, 64, 30, 36), QColor(255, 128, 0));
  DrawDisk(p, QRectF(378, 64, 30, 36), QColor(0, 160, 0));
  p.setPen(QColor(40, 60, 110));
  p.setFont(Face("Arial Black", 13, true));
  p.drawText(QRectF(310, 70, 44, 27), Qt::AlignLeft | Qt::AlignVCenter, QString::fromUtf8("°C"));
  p.drawText(QRectF(560, 66, 60, 27), Qt::AlignLeft | Qt::AlignVCenter, "Hour");
  p.setPen(QColor(90, 90, 90));
  p.setFont(Face("굴림", 10));
  p.drawText(QRectF(414, 94, 210, 24), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
             U("총 사용시간은 드라이브 모델과 내부 펌웨어에\n따라 다르게 표시될 수 있습니다."));
  return skin;
}

// ImageList1: 0 a white check mark on a green disc, 1 a red cross.
std::array<QPixmap, 2> StatusIcons() {
  std::array<QPixmap, 2> icons{QPixmap(16, 16), QPixmap(16, 16)};
  // A new QPixmap has undefined contents, so it is cleared before drawing; the transparent corners
  // let the row's background show through.
  for (auto& icon : icons) icon.fill(Qt::transparent);
  {
    // Each painter lives in its own block, so it has finished with its pixmap before the array is
    // returned.
    QPainter p(&icons[0]);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 160, 60));
    p.drawEllipse(QRectF(0.5, 0.5, 15, 15));
    p.setPen(QPen(Qt::white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(4, 8.5), QPointF(7, 11.5), QPointF(12, 5)}));
  }
  {
    QPainter p(&icons[1]);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(220, 0, 0), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(3, 3), QPointF(13, 13));
    p.drawLine(QPointF(13, 3), QPointF(3, 13));
  }
  return icons;
}

QLabel* FigureLabel(QWidget* parent, const char* name, const char* text, const QRect& geometry, int pixels,
                    std::uint32_t colour) {
  auto* label = new QLabel(U(text), parent);
  label->setObjectName(name);
  label->setGeometry(geometry);
  label->setAlignment(Qt::AlignCenter);
  label->setTextFormat(Qt::PlainText);
  label->setFont(Face("Arial Black", pixels, true));
  SetTextColour(label, colour);
  return label;
}

}  // namespace

// Starts with the general failure and adds a second line when kCauses knows the error code. A code
// that is not in the table adds nothing, so the text is then the failure alone.
QString SmartFailureText(const device::SmartEvaluation& evaluation) {
  QString text = U(device::FailureText(evaluation.Failure));
  for (const auto& cause : kCauses)
    if (cause.code == evaluation.FailureError) text += "\n" + U(cause.text);
  return text;
}

TForm5::TForm5(platform::Machine& machine, TForm1* form1) : TDriveTaskWindow(machine, form1, "Form5") {
  setFont(Face("굴림", 12));
  ImageList1 = StatusIcons();
  BuildControls();
}

// Siblings created later lie on top of earlier ones, so the order matters: Image1 covers the whole
// client area and must come first, or it would hide the title panel, labels and table.
void TForm5::BuildControls() {
  Image1 = new QLabel(this);
  Image1->setObjectName("Image1");
  Image1->setGeometry(0, 0, kClientWidth, kClientHeight);
  Image1->setPixmap(SmartSkin());

  // Aligned to the right with a margin of 6: 640 - 459 - 6 puts the left edge at x 175, which
  // leaves the product title on the skin uncovered.
  Panel1 = BuildTitlePanel("Panel1", QRect(kClientWidth - 459 - 6, 6, 459, 19));

  Label3 = new QLabel(U("검사 HDD 모델 : "), this);
  Label3->setObjectName("Label3");
  Label3->setGeometry(16, 34, 609, 16);
  // The model text comes from the drive record, so it is shown literally and never interpreted as
  // markup.
  Label3->setTextFormat(Qt::PlainText);
  Label3->setFont(Face("굴림", 12));
  SetTextColour(Label3, kOrange);

  Label4 = FigureLabel(this, "Label4", "NONE", {100, 70, 90, 27}, 19, device::kVerdictNoneColour);
  Label1 = FigureLabel(this, "Label1", "37", {262, 70, 45, 27}, 19, kRed);
  Label2 = FigureLabel(this, "Label2", "9999999", {420, 66, 102, 27}, 16, kHoursGreen);

  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName("ListView1");
  ListView1->setGeometry(18, 128, 605, 319);
  ListView1->setFrameStyle(QFrame::NoFrame);
  ListView1->setRootIsDecorated(false);
  ListView1->setItemsExpandable(false);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  ListView1->setSortingEnabled(false);
  ListView1->setIconSize(QSize(16, 16));
  ListView1->setFont(SmallFace());
  // Default text colour for the rows; ShowSmartData then sets a foreground for each cell it fills.
  QPalette green = ListView1->palette();
  green.setColor(QPalette::Text, QColor(0, 128, 0));
  ListView1->setPalette(green);
  QStringList headers;
  for (const auto& column : device::kSmartColumns) headers << U(column);
  // The captions also fix the number of columns, which the loop below and ShowSmartData take from
  // columnCount. kColumnWidths has eight entries and is indexed by column, so a new caption needs
  // a new width too.
  ListView1->setHeaderLabels(headers);
  ListView1->header()->setSectionsClickable(false);
  ListView1->header()->setSectionsMovable(false);
  for (int c = 0; c < ListView1->columnCount(); ++c) {
    // The widths add up to 580 of the list's 605 pixels, which leaves 25 for a vertical scroll
    // bar.
    ListView1->setColumnWidth(c, kColumnWidths[static_cast<std::size_t>(c)]);
    if (c != device::ColIndexId && c != device::ColStatus)
      ListView1->headerItem()->setTextAlignment(c, Qt::AlignCenter);
  }

  // A child of the viewport, not of the list, so its coordinates start below the header and the
  // captions stay visible while the message covers the row area.
  LabelState = new QLabel(ListView1->viewport());
  LabelState->setObjectName("LabelState");
  LabelState->setGeometry(10, 30, 585, 80);
  LabelState->setAlignment(Qt::AlignCenter);
  LabelState->setWordWrap(true);
  LabelState->setTextFormat(Qt::PlainText);
  LabelState->setFont(Face("굴림", 13));
  LabelState->hide();
}

// Called by showEvent at each showing once a drive was given. It first wipes the previous result,
// so old figures never stand beside the new model name while the read runs.
void TForm5::FormActivate() {
  Label3->setText(U(drive_.Model));
  ListView1->clear();
  Label4->setText(U(kReadingFigure));
  SetTextColour(Label4, device::kVerdictNoneColour);
  Label1->setText(U(kReadingFigure));
  Label2->setText(U(kReadingFigure));
  LabelState->setText(U(kReading));
  LabelState->setStyleSheet("color: black;");
  LabelState->show();

  // The user opened this window to read the drive: it is read whatever its power state.
  ReadOffThread([&machine = machine_, path = devicePath_, this]() -> std::function<void()> {
    // This part runs on the worker thread, so it touches no widget. The path is captured by value,
    // because SetInputs may replace devicePath_ while the read is still waiting on the drive.
    device::SmartEvaluation evaluation = device::ShowSmartData(machine, device::TATA_CMD{}, path);
    // The returned step runs later on the user-interface thread. It owns the evaluation, since the
    // local variable is gone by then.
    return [this, evaluation = std::move(evaluation)] { ShowSmartData(evaluation); };
  });
}

// Runs on the user-interface thread as the final step of a read, and ReadOffThread drops it if the
// window was closed or shown again meanwhile.
void TForm5::ShowSmartData(const device::SmartEvaluation& evaluation) {
  shown_ = evaluation;
  ListView1->clear();
  for (const auto& row : evaluation.Rows) {
    // Passing the list as parent appends the item and gives the list ownership; the clear above
    // deletes the previous rows.
    auto* item = new QTreeWidgetItem(ListView1);
    for (int c = 0; c < ListView1->columnCount(); ++c) {
      item->setText(c, U(row.Cell(c)));
      // The style depends on the row's caption as well as the column, so a changed caption can
      // change a cell's colours.
      const device::SmartCellStyle style = device::CellStyle(row.Caption, c);
      item->setForeground(c, TColor(style.TextColour));
      if (style.Bold) {
        QFont bold = ListView1->font();
        bold.setBold(true);
        item->setFont(c, bold);
      }
      // Without a background of its own, the cell keeps the list's default.
      if (style.Background) item->setBackground(c, TColor(*style.Background));
      if (c != device::ColIndexId && c != device::ColStatus) item->setTextAlignment(c, Qt::AlignCenter);
    }
    // ImageIndex is used unchecked and must be 0 or 1, the two icons StatusIcons builds.
    item->setIcon(device::ColIndexId, QIcon(ImageList1[static_cast<std::size_t>(row.ImageIndex)]));
  }

  // Verdict and colour are set for an unreadable drive too; only the figures and the message
  // depend on Readable.
  Label4->setText(U(evaluation.Verdict));
  SetTextColour(Label4, evaluation.VerdictColour);
  if (evaluation.Readable) {
    // Hides the reading message that FormActivate put over the table, which would otherwise cover
    // the rows.
    LabelState->hide();
    Label2->setText(QString::number(evaluation.PowerOnHours));
    Label1->setText(QString::number(evaluation.Temperature));
  } else {
    // Nothing was read: no figures to show, and the reason instead of a table.
    Label2->setText("-");
    Label1->setText("-");
    LabelState->setText(SmartFailureText(evaluation));
    LabelState->setStyleSheet("color: #c00000;");
    LabelState->show();
  }
}

}  // namespace ui
