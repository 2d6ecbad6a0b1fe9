// TForm1: the file scan's preview page (JvWizardInteriorPage1, "사용/남은공간 배드검사"). The
// chosen volume's map in the colours of what the file scan would cover: its files (scheme 1)
// or its free space (scheme 2), drawn on the map engine's worker and repainted every 200 ms.
#include <QFrame>
#include <QLabel>
#include <QTimer>
#include <QTreeWidget>
#include <array>

#include "ui/qt_text.h"
#include "ui/unit1.h"
#include "ui/unit7_map_panel.h"
#include "ui/widgets/drive_views.h"
#include "ui/widgets/jv_wizard.h"
#include "ui/widgets/message_service.h"
#include "ui/widgets/radio_group.h"
#include "ui/widgets/shape.h"

namespace ui {

namespace {

constexpr const char* kPageTitle = "사용/남은공간 배드검사";
constexpr const char* kNoItem = "\n검사할 항목을 선택해 주세요!";
constexpr const char* kFreeSpaceNotOffered =
    "\n남은공간 검사는 제공되지 않습니다.\n\n파일이 있는 곳을 검사하려면 '파일공간'을 선택해 주세요.";
constexpr const char* kAllOrFiltered =
    "\n드라이브내 가능한 모든파일의 검사는 'All' 버튼을..\n\n파일검색을통해 필터링된 파일의 검사는 'NoToAll' 버튼을\n\n눌러주세요..";
// The colour scheme of each RadioGroup3 item: used space, free space.
constexpr std::array<int, 2> kItemSchemes{1, 2};
constexpr int kRangePage = 4;  // the page in front of this one

QLabel* Caption(QWidget* page, const char* name, const char* text, const QRect& where) {
  auto* label = new QLabel(U(text), page);
  label->setObjectName(name);
  label->setGeometry(where);
  return label;
}

}  // namespace

void TForm1::BuildFileScanPage() {
  TJvWizardPage* page = JvWizardInteriorPage1;
  page->SetHeader(U(kPageTitle), QString());
  Panel9 = new QLabel(page);
  Panel9->setObjectName("Panel9");
  Panel9->setGeometry(8, 76, 604, 24);
  Panel9->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  QFont bold = Panel9->font();
  bold.setBold(true);
  Panel9->setFont(bold);

  RadioGroup3 = new TRadioGroup(U(" 검사항목 "), {U("파일공간"), U("남은공간")}, 1, page);
  RadioGroup3->setObjectName("RadioGroup3");
  RadioGroup3->setGeometry(8, 108, 180, 74);
  RadioGroup3->OnClick = [this] { RadioGroup3Click(); };

  Label11 = Caption(page, "Label11", "전체용량 : ", QRect(12, 196, 70, 18));
  Label12 = Caption(page, "Label12", "0 ", QRect(84, 196, 100, 18));
  Label13 = Caption(page, "Label13", "검사용량 : ", QRect(12, 218, 70, 18));
  Label14 = Caption(page, "Label14", "0 ", QRect(84, 218, 100, 18));
  Label14->setStyleSheet("QLabel { color: blue; }");

  Panel11 = new QFrame(page);
  Panel11->setObjectName("Panel11");
  Panel11->setGeometry(12, 250, 16, 12);
  Panel11->setFrameStyle(QFrame::Box | QFrame::Plain);
  Panel10 = new QFrame(Panel11);
  Panel10->setObjectName("Panel10");
  Panel10->setGeometry(1, 1, 14, 10);
  Panel10->setStyleSheet("QFrame { background: blue; }");
  Label10 = Caption(page, "Label10", "검사할 영역 ", QRect(34, 247, 120, 18));

  Shape3 = new TShape(page);
  Shape3->setObjectName("Shape3");
  Shape3->setGeometry(198, 106, 413, 253);
  Shape3->BrushColor = TColor(3750201);
  Shape3->PenColor = Qt::white;
  Panel7 = new TVolumeMapPanel(page, Qt::black);
  Panel7->setObjectName("Panel7");
  Panel7->setGeometry(202, 110, 405, 245);

  Timer2 = new QTimer(this);
  Timer2->setObjectName("Timer2");
  Timer2->setInterval(kPreviewRepaintMs);
  connect(Timer2, &QTimer::timeout, this, &TForm1::Timer2Timer);
}

void TForm1::RadioGroup3Click() {
  const int item = RadioGroup3->ItemIndex();
  // The program clears the choice when leaving the page; only a chosen item draws.
  if (item < 0 || item >= static_cast<int>(kItemSchemes.size())) return;
  Panel7->ClearMap();
  Panel7->SetCaption(QString());
  previewTicket_ = volumeMap_->Start({SelectedLetter, kItemSchemes[static_cast<std::size_t>(item)], Panel7->width(),
                                      Panel7->height()},
                                     [this](const MapRunEnd& end) {
                                       const QString reason = RunOutcomeText(end);
                                       if (reason.isEmpty()) {
                                         Panel7->ShowMap(volumeMap_->Snapshot());
                                       } else {
                                         Panel7->ClearMap();
                                         Panel7->SetCaption(reason);
                                       }
                                     });
  if (!Timer2->isActive()) Timer2->start();
}

void TForm1::Timer2Timer() {
  if (volumeMap_->Drawing(previewTicket_)) Panel7->ShowMap(volumeMap_->Snapshot());
}

void TForm1::JvWizardInteriorPage1BackButtonClick(bool&) {
  JvWizard1->SetActivePageIndex(kRangePage);  // the wizard's step back lands on the logical-drive page
  Timer2->stop();
  RadioGroup3->SetItemIndex(-1);
  Panel7->ClearMap();
  Panel7->SetCaption(QString());
  Panel7->SetColor(Qt::black);
}

void TForm1::JvWizardInteriorPage1ExitPage() {
  // Nothing draws for a page that is not shown.
  Timer2->stop();
  volumeMap_->Cancel(previewTicket_);
}

void TForm1::JvWizardInteriorPage1NextButtonClick(bool& stop) {
  switch (RadioGroup3->ItemIndex()) {
    case 0: {
      const bool allFiles = MessageService::AllOrNoToAll(this, U(kAllOrFiltered)) == MessageAnswer::All;
      if (!fileScanWindow_) {
        stop = true;
        return;
      }
      OpenTaskWindow([&] { fileScanWindow_(allFiles); });
      return;
    }
    case 1:
      // There is no scan of the free space: say so rather than let Next do nothing.
      MessageService::Information(this, U(kFreeSpaceNotOffered));
      stop = true;
      return;
    default:
      MessageService::Warning(this, U(kNoItem));
      stop = true;
  }
}

void TForm1::SetFileScanWindow(FileScanWindow open) { fileScanWindow_ = std::move(open); }

void TForm1::StartFileScanTask(char letter) {
  if (JvWizard1->ActivePageIndex() != 0) JvWizard1->SetActivePageIndex(0);  // a clean start
  BuildLogicalTree();
  TreeView2->expandAll();
  TreeView2->scrollToTop();
  JvWizard1->SetActivePageIndex(3);
  RadioGroup1->SetItemIndex(kTaskScan);  // on the logical-drive page, the file scan
  if (letter == 0) return;
  const QString root = QString("%1:\\").arg(QChar(letter).toUpper());
  for (int i = 0; i < TreeView2->topLevelItemCount(); ++i) {
    QTreeWidgetItem* node = TreeView2->topLevelItem(i);
    if (!node->text(0).startsWith(root)) continue;
    TreeView2Click(node);
    TreeView2->setCurrentItem(node);
    JvWizard1->Next();
    return;
  }
}

}  // namespace ui
