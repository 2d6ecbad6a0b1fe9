#pragma once
// Shared pieces of the window tests: simulated machines, a recorder that answers every
// message box, and helpers that drive the wizard the way a user does.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QFont>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"
#include "ui/fonts.h"
#include "ui/unit1.h"
#include "ui/widgets/drive_views.h"
#include "ui/widgets/jv_tracker.h"
#include "ui/widgets/jv_wizard.h"
#include "ui/widgets/message_service.h"
#include "ui/widgets/radio_group.h"

namespace uitest {

// An office computer: a 250 GB SATA disk with C: (NTFS, SYSTEM, from sector 63, 20,000,000
// sectors) and D: (FAT32, no label); an IDE disk with E:; a USB stick with F:; a USB card
// reader without a medium (its slot G: not ready); a second USB stick (H:) that arrives later.
inline const char* const kOfficeMachine = R"json({
  "disks": [
    {"path": "\\\\?\\scsi#disk&ven_wdc&prod_wd2500js-00ncb1&rev_2e01#4&1a2b&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "geometry": {"cylinders": 30401, "heads": 255, "sectorsPerTrack": 63},
     "inquiry": {"vendor": "ATA", "product": "WDC WD2500JS-00N", "revision": "2E01"},
     "ata": {"identify": {"model": "WDC WD2500JS-00NCB1", "serial": "WD-WCANK1234567", "firmware": "10.02E01", "words": {"76": 262}}},
     "layout": {"signature": "0x1A2B3C4D", "partitions": [
       {"number": 1, "type": 7, "boot": true, "startSector": 63, "sectors": 20000000},
       {"number": 2, "type": 12, "startSector": 20000133, "sectors": 100000000}]}},
    {"path": "\\\\?\\ide#diskmaxtor_6y080l0______________________yar41bw0#5&2a3b&0&0.0.0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "geometry": {"cylinders": 9964, "heads": 255, "sectorsPerTrack": 63},
     "inquiry": {"vendor": "MAXTOR", "product": "6Y080L0", "revision": "YAR4"},
     "ata": {"identify": {"model": "Maxtor 6Y080L0", "serial": "Y2ABCDEF", "firmware": "YAR41BW0"},
             "smartVersion": {"deviceMap": 1}},
     "layout": {"signature": "0x00C0FFEE", "partitions": [{"number": 1, "type": 7, "startSector": 63, "sectors": 160000000}]}},
    {"path": "\\\\?\\usbstor#disk&ven_sandisk&prod_cruzer_blade&rev_1.00#0001234567&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "geometry": {"cylinders": 122, "heads": 255, "sectorsPerTrack": 63, "mediaType": "removable"},
     "inquiry": {"vendor": "SanDisk", "product": "Cruzer Blade", "revision": "1.00"},
     "layout": {"partitions": [{"number": 1, "type": 12, "startSector": 63, "sectors": 1972224}]}},
    {"path": "\\\\?\\usbstor#disk&ven_generic&prod_sd_reader&rev_1.00#000000000001&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "medium": false,
     "geometry": {"cylinders": 0, "heads": 0, "sectorsPerTrack": 0, "mediaType": "removable"},
     "inquiry": {"vendor": "Generic", "product": "SD Reader", "revision": "1.00"}},
    {"path": "\\\\?\\usbstor#disk&ven_kingston&prod_datatraveler&rev_1.00#0009876543&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "present": false,
     "geometry": {"cylinders": 243, "heads": 255, "sectorsPerTrack": 63, "mediaType": "removable"},
     "inquiry": {"vendor": "Kingston", "product": "DataTraveler", "revision": "1.00"},
     "layout": {"partitions": [{"number": 1, "type": 12, "startSector": 63, "sectors": 3903732}]}}
  ],
  "volumes": [
    {"letter": "C", "disk": 0, "partition": 1, "label": "SYSTEM", "fileSystem": "NTFS", "serial": "1234-ABCD",
     "totalBytes": 10000000000, "freeBytes": 4000000000},
    {"letter": "D", "disk": 0, "partition": 2, "fileSystem": "FAT32", "serial": "0000-BEEF"},
    {"letter": "E", "disk": 1, "partition": 1, "label": "DATA", "fileSystem": "NTFS"},
    {"letter": "F", "disk": 2, "partition": 1, "driveType": "removable", "label": "STICK", "fileSystem": "FAT32"},
    {"letter": "G", "driveType": "removable", "ready": false},
    {"letter": "H", "disk": 4, "partition": 1, "driveType": "removable", "label": "KINGSTON", "fileSystem": "FAT32"}
  ],
  "events": [{"kind": "arrival", "disk": 4}]
})json";

// One 4 TB SATA disk: more sectors than a 32-bit number holds.
inline const char* const kLargeDiskMachine = R"json({
  "disks": [
    {"path": "\\\\?\\scsi#disk&ven_wdc&prod_wd40efrx-68n32n0&rev_0a82#4&1a2b&0&000100#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}",
     "geometry": {"cylinders": 486401, "heads": 255, "sectorsPerTrack": 63},
     "inquiry": {"vendor": "ATA", "product": "WDC WD40EFRX-68N", "revision": "0A82"},
     "ata": {"identify": {"model": "WDC WD40EFRX-68N32N0", "serial": "WD-WCC7K0000001", "firmware": "82.00A82", "words": {"76": 262}}}}
  ]
})json";

inline std::unique_ptr<platform::sim::SimMachine> Machine(const char* text) {
  return platform::sim::SimMachine::FromJsonText(text, "test machine");
}

// Fonts as the program sets them, so that screenshots look like the program.
inline void UseProgramFonts() {
  ui::InstallFontSubstitutes();
  QFont font(QString::fromUtf8("굴림"));
  font.setPixelSize(12);
  QApplication::setFont(font);
}

// Answers every message box and remembers it.
class MessageRecorder {
 public:
  MessageRecorder() {
    ui::MessageService::SetResponder([this](const ui::MessageRequest& r) {
      messages.push_back(r);
      return answer;
    });
  }
  ~MessageRecorder() { ui::MessageService::SetResponder({}); }
  MessageRecorder(const MessageRecorder&) = delete;
  MessageRecorder& operator=(const MessageRecorder&) = delete;

  [[nodiscard]] QStringList Texts() const {
    QStringList texts;
    for (const auto& m : messages) texts << m.Text;
    return texts;
  }
  std::vector<ui::MessageRequest> messages;
  ui::MessageAnswer answer = ui::MessageAnswer::Ok;
};

// The main window on a machine, shown.
struct Window {
  explicit Window(const char* description) : machine(Machine(description)), form(*machine) {
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
  }
  std::unique_ptr<platform::sim::SimMachine> machine;
  ui::TForm1 form;
  MessageRecorder recorder;

  [[nodiscard]] int Page() const { return form.JvWizard1->ActivePageIndex(); }
  // From the welcome page to the page after the task page.
  void StartTask(int task) {
    if (Page() == 0) form.JvWizard1->Next();
    form.RadioGroup1->SetItemIndex(task);
    form.JvWizard1->Next();
  }
};

inline QTreeWidgetItem* FindNode(QTreeWidget* tree, const QString& text) {
  const auto found = tree->findItems(text, Qt::MatchExactly | Qt::MatchRecursive);
  return found.isEmpty() ? nullptr : found.front();
}

// A user's click on a node.
inline void ClickNode(QTreeWidget* tree, QTreeWidgetItem* node) {
  QVERIFY(node);
  tree->scrollToItem(node);
  const QRect rect = tree->visualItemRect(node);
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
}

// The detail list as caption -> value.
inline QString Detail(QTreeWidget* list, const QString& caption) {
  for (int i = 0; i < list->topLevelItemCount(); ++i)
    if (list->topLevelItem(i)->text(0) == caption) return list->topLevelItem(i)->text(1);
  return "<missing>";
}

inline QString U(const char* text) { return QString::fromUtf8(text); }

}  // namespace uitest
