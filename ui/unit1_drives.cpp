// TForm1: the physical-drive and logical-drive pages.
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <array>
#include <cstring>

#include "device/usb_remove.h"
#include "platform/device_names.h"
#include "ui/artwork.h"
#include "ui/unit1.h"
#include "ui/widgets/drive_views.h"
#include "ui/widgets/jv_thread.h"
#include "ui/widgets/jv_wizard.h"
#include "ui/widgets/message_service.h"
#include "ui/qt_text.h"

namespace ui {
namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

constexpr const char* kDamagedLabel = "ERR:손상볼륨";
constexpr double kMB = 1048576.0;
constexpr double kGB = 1073741824.0;

struct NamedImage {
  const char* Name;
  int Image;
};
// Bus images by BusType (detail lists) and by DeviceType (physical tree).
constexpr std::array<NamedImage, 5> kBusImages{{{"IDE", 0}, {"SATA", 1}, {"SCSI", 2}, {"1394", 3}, {"USB", 4}}};
constexpr std::array<NamedImage, 5> kDeviceImages{
    {{"IDE DISK", 0}, {"SATA DISK", 1}, {"SCSI DISK", 2}, {"1394 DISK", 3}, {"USB DISK", 4}}};
// Volume images by file-system name; "" is a volume whose name could not be read.
constexpr std::array<NamedImage, 4> kVolumeImages{{{"", 6}, {"FAT", 7}, {"FAT32", 8}, {"NTFS", 9}}};

// Returns the image of the first entry whose whole name equals `name`, case included, so "FAT32"
// gets 8 and not FAT's 7. Other names get `otherwise`; -1 there means no icon, as SetImage ignores
// it.
template <std::size_t N>
int ImageOf(const std::array<NamedImage, N>& table, const std::string& name, int otherwise) {
  for (const NamedImage& entry : table)
    if (name == entry.Name) return entry.Image;
  return otherwise;
}

void SetImage(QTreeWidgetItem* item, int image) {
  if (image >= 0 && image < kImageCount) item->setIcon(0, ImageList2()[static_cast<std::size_t>(image)]);
}

// The list owns the row, and clear() deletes it. A null `value` leaves the second column blank.
// The text is copied into the row, so callers can pass pointers to their locals.
QTreeWidgetItem* AddRow(QTreeWidget* list, const QString& caption, const QString* value, int image) {
  auto* row = new QTreeWidgetItem(list);
  row->setText(0, caption);
  if (value) row->setText(1, *value);
  SetImage(row, image);
  return row;
}

QString MegaGiga(double bytes) {
  return QString::asprintf("%.1fM/%.1fG", bytes / kMB, bytes / kGB);
}

std::string TrimRight(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string Trim(std::string text) {
  text = TrimRight(std::move(text));
  const auto first = text.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first);
}

// The toolkit's free-space and size queries: bytes, or -1 when the drive cannot be read.
struct DriveSpace {
  std::int64_t Free = -1;
  std::int64_t Size = -1;
};
DriveSpace SpaceOf(platform::Machine& machine, const std::string& root) {
  platform::DiskFreeSpace space;
  if (!machine.GetDiskFreeSpaceEx(root, space)) return {};
  return {static_cast<std::int64_t>(space.FreeBytesAvailable), static_cast<std::int64_t>(space.TotalBytes)};
}

bool IsRemovableOrFixed(std::uint32_t type) { return type == platform::DRIVE_REMOVABLE || type == platform::DRIVE_FIXED; }

}  // namespace

void TForm1::BuildPhysicalPage() {
  Shape1 = new QFrame(wPage2);
  Shape1->setObjectName("Shape1");
  Shape1->setGeometry(8, 76, 604, 296);
  Shape1->setStyleSheet("QFrame#Shape1 { border: 1px solid silver; background: white; }");
  Image3 = new QLabel(wPage2);
  Image3->setObjectName("Image3");
  Image3->setGeometry(16, 84, 48, 48);
  Image3->setPixmap(DrivePagePicture());
  TreeView1 = new TTreeView(wPage2);
  TreeView1->setObjectName("TreeView1");
  TreeView1->setGeometry(72, 80, 300, 288);
  TreeView1->setIndentation(35);
  // Drive rows are bold. A volume row starts with its letter and a colon, so its second character
  // is ':', while a drive row starts with a space before the model name.
  TreeView1->IsBoldNode = [](const QString& text) { return !(text.size() > 1 && text[1] == ':'); };
  ListView1 = new TTreeView(wPage2);
  ListView1->setObjectName("ListView1");
  ListView1->setGeometry(380, 80, 228, 256);
  ListView1->setColumnCount(2);
  ListView1->setRootIsDecorated(false);
  ListView1->header()->setStretchLastSection(false);
  ListView1->setColumnWidth(0, 100);
  ListView1->setColumnWidth(1, 110);
  ListView1->IsBoldNode = [](const QString&) { return false; };
  ListView1->TextColor = QColor(192, 192, 192);
  QFont listFont = ListView1->font();
  listFont.setPixelSize(11);
  ListView1->setFont(listFont);
  SpeedButton3 = new QPushButton(U("안전제거"), wPage2);
  SpeedButton3->setObjectName("SpeedButton3");
  SpeedButton3->setFlat(true);
  SpeedButton3->setGeometry(528, 342, 80, 24);
  SpeedButton3->setVisible(false);
  connect(SpeedButton3, &QPushButton::clicked, this, &TForm1::SpeedButton3Click);
  connect(TreeView1, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { TreeView1Click(node); });
}

void TForm1::BuildLogicalPage() {
  Shape2 = new QFrame(wPage3);
  Shape2->setObjectName("Shape2");
  Shape2->setGeometry(8, 76, 604, 266);
  Shape2->setStyleSheet("QFrame#Shape2 { border: 1px solid silver; background: white; }");
  TreeView2 = new TTreeView(wPage3);
  TreeView2->setObjectName("TreeView2");
  TreeView2->setGeometry(16, 80, 588, 258);
  TreeView2->setIndentation(35);
  // The reverse of TreeView1: here the volumes are the top level and bold, and the property rows
  // below them, whose second character is no colon, are plain.
  TreeView2->IsBoldNode = [](const QString& text) { return text.size() > 1 && text[1] == ':'; };
  Panel8 = new QLabel(U("선택된 드라이브 :"), wPage3);
  Panel8->setObjectName("Panel8");
  Panel8->setGeometry(8, 346, 604, 24);
  Panel8->setAutoFillBackground(true);
  Panel8->setStyleSheet("QLabel#Panel8 { color: white; background: #000080; padding-left: 6px; }");
  connect(TreeView2, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) { TreeView2Click(node); });
}

// Adds one top-level row for each record, in the records' order and without skipping one:
// TreeView1Click takes a row's position as the index into Drives. Filtering or sorting the rows
// here would make a click select another drive.
void TForm1::BuildPhysicalTree(bool showVolumes) {
  TreeView1->clear();
  for (const device::_DRIVES_INFO& drive : inventory_.Drives) {
    auto* root = new QTreeWidgetItem(TreeView1);
    root->setText(0, " " + Q(TrimRight(drive.Model)));
    SetImage(root, ImageOf(kDeviceImages, drive.DeviceType, 0));
    if (!showVolumes || drive.DeviceType.find("ROM") != std::string::npos) continue;
    for (char letter : drive.DriveLetters) {
      const std::string name = inventory_.VolumeFileSystemName(letter);
      platform::VolumeInformation info;
      const std::string label =
          machine_.GetVolumeInformation(platform::RootOf(letter), info) ? info.VolumeName : std::string(kDamagedLabel);
      auto* child = new QTreeWidgetItem(root);
      // The text must start with the letter and ":\": TreeView1Click tells a volume row by that
      // and reads the letter from the first character. A volume that cannot be read still gets its
      // row, with the damaged label in place of a name.
      child->setText(0, QString("%1:\\").arg(QChar(letter)) + Q(label));
      SetImage(child, name == "FAT" ? 7 : name == "FAT32" ? 8 : name == "NTFS" ? 9 : -1);
    }
  }
}

void TForm1::BuildLogicalTree() {
  TreeView2->clear();
  const std::uint32_t mask = machine_.GetLogicalDrives();
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    // Bit 0 stands for A, so D is tested with 1 << 3 = 8. The loop starts at C, so A and B are not
    // listed even when present.
    if (!(mask & (1u << (letter - 'A')))) continue;
    const std::string root = platform::RootOf(letter);
    if (!IsRemovableOrFixed(machine_.GetDriveType(root))) continue;
    const DriveSpace space = SpaceOf(machine_, root);
    const std::string name = inventory_.VolumeFileSystemName(letter);
    platform::VolumeInformation info;
    const bool readable = machine_.GetVolumeInformation(root, info);
    const std::string label = readable ? info.VolumeName : std::string(kDamagedLabel);
    const std::uint32_t serial = readable ? info.SerialNumber : 0;
    if (name == "NONE") continue;  // no medium, or nothing readable on it
    const int image = ImageOf(kVolumeImages, name, 0);
    auto* node = new QTreeWidgetItem(TreeView2);
    node->setText(0, Q(root) + ":" + Q(label));
    SetImage(node, 5);
    const std::array<QString, 5> properties{
        U("볼륨명 : ") + Q(label),
        U("파일시스템 : ") + Q(name),
        U("볼륨시리얼 : ") + QString::asprintf("%.8x", serial),
        U("크기 : ") + QString::asprintf("%.2fMB", static_cast<double>(space.Size) / kMB),
        U("크기 : ") + QString::asprintf("%.2fGB", static_cast<double>(space.Size) / kGB),
    };
    for (const QString& text : properties) {
      auto* child = new QTreeWidgetItem(node);
      child->setText(0, text);
      SetImage(child, image);
    }
  }
}

// Needs a valid index, or at() throws. TreeView1Click calls it after checking that WholeDriveEnd
// is not 0, so EndSector is set by this call and not left over from an earlier choice.
void TForm1::ShowDriveDetails(int index) {
  ListView1->clear();
  SelectionLastSector = 0;
  const device::_DRIVES_INFO& drive = inventory_.Drives.at(static_cast<std::size_t>(index));
  const QString bus = Q(drive.BusType);
  AddRow(ListView1, U("전송버스"), &bus, ImageOf(kBusImages, drive.BusType, -1));
  const QString serial = Q(drive.SerialNumber), vendor = Q(drive.Vendor), revision = Q(drive.Revision);
  AddRow(ListView1, U("시리얼넘버"), &serial, -1);
  AddRow(ListView1, U("제조사"), &vendor, -1);
  AddRow(ListView1, U("펌웨어"), &revision, -1);
  QString letters;
  for (char letter : drive.DriveLetters) letters += QString(QChar(letter)) + ",";
  if (!letters.isEmpty()) letters[letters.size() - 1] = ' ';
  AddRow(ListView1, U("로컬"), letters.isEmpty() ? nullptr : &letters, 5);
  // The whole drive: every sector up to the device's own end, which may lie past the
  // geometry's last cylinder; EndSector is the first sector after it, so it counts them.
  const std::int64_t end = device::T_SystemDrives::WholeDriveEnd(drive);
  if (end != 0) {
    EndSector = end;
    const QString sectors = QString::number(EndSector);
    // Sectors are counted as 512 bytes: 1953525168 of them show as "953869.7M/931.5G".
    const QString size = MegaGiga(static_cast<double>(EndSector) * 512.0);
    AddRow(ListView1, U("전체섹터"), &sectors, -1);
    AddRow(ListView1, U("전체크기"), &size, -1);
  }
  // Disks whose identity texts are the same (two loop devices) differ by the kernel's name.
  if (const auto kernelName = platform::KernelNameOf(drive.DevicePath)) {
    const QString node = Q("/dev/" + *kernelName);
    AddRow(ListView1, U("장치"), &node, -1);
  }
  // For a whole disk the range starts at 0, so the exclusive end and the count are the same
  // number, which also becomes the cap for a typed end sector.
  StartSector = 0;
  SectorCount = EndSector;
  SelectionLastSector = EndSector;
}

// Fills the list and sets the sector range from the volume's partition. For a letter of another
// drive type it returns false with the list already emptied but the range untouched; the caller
// then drops the old choice.
bool TForm1::ShowVolumeDetails(const QString& nodeText, int index) {
  if (nodeText.isEmpty()) return false;
  ListView1->clear();
  const char letter = static_cast<char>(nodeText[0].toLatin1());
  const std::string root = platform::RootOf(letter);
  if (!IsRemovableOrFixed(machine_.GetDriveType(root))) return false;

  const DriveSpace space = SpaceOf(machine_, root);
  // When the space query fails both values are -1, so the used size comes out as 0.
  const std::int64_t used = space.Size - space.Free;
  platform::VolumeInformation info;
  const bool readable = machine_.GetVolumeInformation(root, info);
  std::string label = readable ? info.VolumeName : std::string();
  std::string name = readable ? Trim(info.FileSystemName) : std::string();
  // Zeroed because the query's outcome is not tested: fields it leaves alone give start 0, length
  // 0 and type 0, which matches nothing in the table below.
  platform::PartitionInformation partition{};
  inventory_.QueryVolumePartition(letter, partition);
  // Without a file-system name the partition type decides: 7 gives NTFS, 11 or 12 gives FAT32. A
  // type outside the table leaves "NONE", which gets no icon and keeps the label read above.
  if (name.empty()) {
    static constexpr std::array<std::pair<int, const char*>, 5> kByType{
        {{7, "NTFS"}, {11, "FAT32"}, {12, "FAT32"}, {4, "FAT"}, {1, "FAT12"}}};
    name = "NONE";
    for (const auto& [type, typeName] : kByType)
      if (partition.PartitionType == type) name = typeName;
  }
  // Turns bytes into 512-byte sectors. Offset 1048576 and length 104857600 give start 2048, end
  // 206848 and count 204800; the end is the first sector after the volume.
  StartSector = partition.StartingOffset / 512;
  EndSector = StartSector + partition.PartitionLength / 512;
  SectorCount = EndSector - StartSector;
  SelectionLastSector = EndSector;
  // A volume named only by its partition type, type 7 for example, shows as NTFS with the damaged
  // label when this reading fails too.
  if (name != "NONE") {
    platform::VolumeInformation again;
    label = machine_.GetVolumeInformation(root, again) ? again.VolumeName : std::string(kDamagedLabel);
  }

  const device::_DRIVES_INFO& drive = inventory_.Drives.at(static_cast<std::size_t>(index));
  const QString bus = Q(drive.BusType), labelText = Q(label), nameText = Q(name);
  const QString serial = QString::asprintf("%.8x", readable ? info.SerialNumber : 0u);
  const QString sectors = QString::number(SectorCount);
  // The total comes from the partition's sectors, used and free from the space query, so the three
  // figures need not add up exactly.
  const QString total = MegaGiga(static_cast<double>(SectorCount) * 512.0);
  const QString usedText = MegaGiga(static_cast<double>(used));
  const QString freeText = MegaGiga(static_cast<double>(space.Free));
  AddRow(ListView1, U("전송버스"), &bus, ImageOf(kBusImages, drive.BusType, -1));
  AddRow(ListView1, U("볼륨명"), &labelText, 5);
  AddRow(ListView1, U("파일시스템"), &nameText, ImageOf(kVolumeImages, name, -1));
  AddRow(ListView1, U("볼륨시리얼"), &serial, -1);
  AddRow(ListView1, U("전체섹터"), &sectors, -1);
  AddRow(ListView1, U("전체용량"), &total, -1);
  AddRow(ListView1, U("사용용량"), &usedText, -1);
  AddRow(ListView1, U("남은용량"), &freeText, -1);
  return true;
}

// Turns the clicked row into SelectedDrive, SelectedPath and SelectedLetter, the choice that Next
// and safe removal work from. A letter of 0 stands for the whole disk. A click that leads to no
// record leaves the earlier choice as it was.
void TForm1::TreeView1Click(QTreeWidgetItem* node) {
  if (!node) return;
  const bool volume = node->parent() != nullptr && node->text(0).contains(":\\");
  int index = -1;
  if (!volume) {
    index = TreeView1->indexOfTopLevelItem(node->parent() ? node->parent() : node);
  } else {
    const char letter = static_cast<char>(node->text(0)[0].toLatin1());
    // The owner is looked up by letter among the records. A letter held by several records goes to
    // the first; one that no record holds leaves -1, and the click does nothing.
    for (std::size_t i = 0; i < inventory_.Drives.size(); ++i)
      if (inventory_.Drives[i].DriveLetters.find(letter) != std::string::npos) {
        index = static_cast<int>(i);
        break;
      }
  }
  if (index < 0 || index >= static_cast<int>(inventory_.Drives.size())) return;
  const device::_DRIVES_INFO& drive = inventory_.Drives[static_cast<std::size_t>(index)];

  // Clears an earlier choice as well: otherwise Next or the removal button would still act on the
  // drive clicked before.
  auto forget = [this] {
    ListView1->clear();
    SelectedDrive = -1;
    SelectedLetter = 0;
    SelectedPath.clear();
    SpeedButton3->setVisible(false);
  };
  if (volume) {
    if (!ShowVolumeDetails(node->text(0), index)) {
      forget();
      return;
    }
    SelectedDrive = index;
    SelectedPath = drive.DevicePath;
    SelectedLetter = static_cast<char>(node->text(0)[0].toLatin1());
  } else {
    if (device::T_SystemDrives::WholeDriveEnd(drive) == 0) {  // no usable capacity
      forget();
      return;
    }
    SelectedDrive = index;
    SelectedPath = drive.DevicePath;
    SelectedLetter = 0;
    ShowDriveDetails(index);
  }
  // The button needs a USB or SATA bus and at least one drive letter; an IDE disk, or a disk
  // without letters, keeps it hidden.
  const bool external = drive.BusType.find("USB") != std::string::npos || drive.BusType.find("SATA") != std::string::npos;
  SpeedButton3->setVisible(external && !drive.DriveLetters.empty());
}

void TForm1::TreeView2Click(QTreeWidgetItem* node) {
  if (!node) return;
  const QString text = node->text(0);
  // A property row leads to its parent, the volume; a top-level row stands for itself.
  const QTreeWidgetItem* rootNode = text.contains(":\\") || !node->parent() ? node : node->parent();
  const QString rootText = rootNode->text(0);
  if (rootText.isEmpty()) return;
  SelectedLetter = static_cast<char>(rootText[0].toLatin1());
  // Marks a logical volume instead of a record index: wPage3NextButtonClick asks for exactly this
  // value. SelectedPath holds a root such as "C:\" here, not a device path as on the
  // physical-drive page.
  SelectedDrive = kVolumeChosen;
  SelectedPath = std::string(1, SelectedLetter) + ":\\";
  Panel8->setText(U("선택된 드라이브:") + Q(SelectedPath));
}

// Safe removal runs on its own worker (one at a time, freed when it ends): the tree and the
// button are disabled before it starts, and its outcome is shown on this thread. Nothing
// is forced: a busy drive stays mounted and the message names who holds it; a removed one
// is confirmed as safe to unplug.
void TForm1::SpeedButton3Click() {
  const device::_DRIVES_INFO* drive = ChosenDrive();
  // The named child serves as the lock: it exists from its creation until deleteLater has taken
  // effect, and a further click in between is ignored. It works because the thread object is
  // parented to the form.
  if (drive == nullptr || findChild<TJvThread*>("JvThread1") != nullptr) return;
  if (!MessageService::YesNo(this, U(device::kRemoveConfirm))) return;
  auto* JvThread1 = new TJvThread(this);
  JvThread1->setObjectName("JvThread1");
  JvThread1->OnBegin = [this] {
    TreeView1->setEnabled(false);
    SpeedButton3->setEnabled(false);
  };
  // The worker keeps its own copy: a refresh may replace the inventory's records meanwhile.
  JvThread1->OnExecute = [this, JvThread1, record = *drive, path = SelectedPath] {
    // Runs on the worker, so no widget may be touched at this point; what the user sees goes
    // through Synchronize.
    const device::RemovalResult result = device::TUSBRemove(machine_).RemoveDrive(record, path);
    (void)JvThread1->Synchronize([this, &result] {
      if (result.Outcome == device::RemovalOutcome::Removed) {
        // Disabled until the drive page is rebuilt without the drive; the user is told that
        // it can be unplugged.
        SelectedDrive = -1;
        ListView1->clear();
        // Comes before the message: the modal box runs an event loop, so Timer3 can already
        // rebuild the page while it is open. That rebuild enables the tree and the button again,
        // which is why this branch does not.
        DeviceChanged();
        MessageService::Information(this, Q(result.Message), Q(result.Title));
        return;
      }
      MessageService::Information(this, Q(result.Message), Q(result.Title));
      TreeView1->setEnabled(true);
      SpeedButton3->setEnabled(true);
    });
  };
  // deleteLater and not delete, as this runs inside the object's own callback. Once the object is
  // gone the next removal can start.
  JvThread1->OnFinishAll = [JvThread1] { JvThread1->deleteLater(); };
  (void)JvThread1->Execute();
}

}  // namespace ui
