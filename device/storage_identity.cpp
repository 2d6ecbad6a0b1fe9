// Identity of a drive: bus, class, vendor, model, revision and serial number, from the
// device interface path, the SCSI INQUIRY answer and the ATA IDENTIFY DEVICE block.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <span>
#include <string_view>
#include <vector>

#include "device/device_text.h"
#include "device/system_drives.h"

namespace device {

namespace {

using platform::File;

struct TextPair {
  std::string_view key;
  std::string_view text;
};

// Bus keyword of the interface path (upper-cased) → BusType.
constexpr std::array<TextPair, 5> kBuses{{
    {"IDE", "IDE"},
    {"SCSI", "SCSI"},
    {"USBSTOR", "USB"},
    {"SBP2", "1394"},
    {"SATA", "SATA"},
}};

// First four characters of the device class segment → DeviceType suffix.
constexpr std::array<TextPair, 4> kClasses{{
    {"DISK", " DISK"},
    {"CDRO", " CDROM"},
    {"SFLO", " FLOPPY"},
    {"SEQU", " TAPE"},
}};

// IDENTIFY word 80: texts for bits 1..14 (index = bit).
constexpr std::array<std::string_view, 15> kAtaLevels{
    "",
    "ATA-1",
    "ATA-2",
    "ATA-3",
    "ATA-4 /ATAPI-4",
    "ATA-5 /ATAPI-5",
    "ATA-6 /ATAPI-6",
    "ATA-7 /ATAPI-7",
    "ATA-8 /ATAPI-8",
    "ATA-9 /ATAPI-9",
    "ATA-10 /ATAPI-10",
    "ATA-11 /ATAPI-11",
    "ATA-12 /ATAPI-12",
    "ATA-13 /ATAPI-13",
    "ATA-14 /ATAPI-14",
};

// IDENTIFY word 88: low byte = modes supported, high byte = mode selected (index = bit).
constexpr std::array<std::string_view, 8> kUdmaSupported{
    "(16.7MB/sec)", "(25MB/sec)", "(33MB/sec)", "(44MB/sec)",
    "(66MB/sec)",   "(100MB/sec)", "(133MB/sec)", "(166MB/sec)",
};
constexpr std::array<std::string_view, 8> kUdmaSelected{
    "UDMA-MODE0(16.7MB/sec)", "UDMA-MODE1(25MB/sec)",  "UDMA-MODE2(33MB/sec)",  "UDMA-MODE3(44MB/sec)",
    "UDMA-MODE4(66MB/sec)",   "UDMA-MODE5(100MB/sec)", "UDMA-MODE6(133MB/sec)", "UDMA-MODE7(166MB/sec)",
};

// Request layout of the SCSI INQUIRY pass-through.
constexpr std::size_t kScsiBufferBytes = 592;
constexpr std::size_t kScsiInputBytes = 44;
constexpr std::size_t kScsiOutputBytes = 272;
constexpr std::uint32_t kInquiryLength = 192;
constexpr std::uint32_t kInquiryDataOffset = 80;
constexpr std::uint32_t kSenseOffset = 48;
constexpr std::uint8_t kSenseLength = 24;

// SMART_RCV_DRIVE_DATA with IDENTIFY DEVICE.
constexpr std::size_t kSendCmdInBytes = 32;
constexpr std::uint8_t kAtaIdentifyDevice = 0xEC;
constexpr std::size_t kIdentifyBytes = 512;

// Highest set bit among [lowBit, highBit] of value, or -1.
int HighestBit(unsigned value, int lowBit, int highBit) {
  for (int bit = highBit; bit >= lowBit; --bit)
    if (value & (1u << bit)) return bit;
  return -1;
}

std::string_view Lookup(std::span<const TextPair> table, std::string_view key) {
  for (const auto& entry : table)
    if (entry.key == key) return entry.text;
  return {};
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// The answer of the INQUIRY pass-through: the whole request buffer after the call.
struct InquiryAnswer {
  std::array<std::uint8_t, kScsiBufferBytes> buffer{};
  [[nodiscard]] std::uint8_t PathId() const { return buffer[offsetof(platform::ScsiPassThrough, PathId)]; }
  [[nodiscard]] std::uint8_t TargetId() const { return buffer[offsetof(platform::ScsiPassThrough, TargetId)]; }
  [[nodiscard]] const std::uint8_t* Data() const { return buffer.data() + kInquiryDataOffset; }
};

bool SendInquiry(File* handle, InquiryAnswer& answer) {
  answer.buffer.fill(0);
  platform::ScsiPassThrough request{};
  request.Length = static_cast<std::uint16_t>(sizeof(platform::ScsiPassThrough));
  request.PathId = 0;
  request.TargetId = 1;
  request.Lun = 0;
  request.CdbLength = 6;
  request.SenseInfoLength = kSenseLength;
  request.DataIn = platform::SCSI_IOCTL_DATA_IN;
  request.DataTransferLength = kInquiryLength;
  request.TimeOutValue = 10;
  request.DataBufferOffset = kInquiryDataOffset;
  request.SenseInfoOffset = kSenseOffset;
  request.Cdb[0] = 0x12;  // INQUIRY
  request.Cdb[4] = static_cast<std::uint8_t>(kInquiryLength);
  platform::StoreStruct(answer.buffer, request);
  if (handle == nullptr) {
    platform::SetLastError(platform::ERROR_INVALID_HANDLE);
    return false;
  }
  // The input is the first 44 bytes of the buffer, the answer comes back into its first
  // 272 bytes; the input is passed as a copy so a backend never reads what it writes.
  std::array<std::uint8_t, kScsiInputBytes> input{};
  std::copy_n(answer.buffer.begin(), kScsiInputBytes, input.begin());
  std::uint32_t returned = 0;
  return handle->DeviceIoControl(platform::IOCTL_SCSI_PASS_THROUGH, input,
                                 std::span<std::uint8_t>(answer.buffer.data(), kScsiOutputBytes), returned);
}

// IDENTIFY DEVICE through SMART_RCV_DRIVE_DATA. A failed request gives an all-zero block.
std::array<std::uint8_t, kIdentifyBytes> ReadIdentify(File* handle) {
  std::array<std::uint8_t, kSendCmdInBytes> input{};
  input[offsetof(platform::SendCmdInParams, irDriveRegs) + offsetof(platform::IdeRegs, bCommandReg)] = kAtaIdentifyDevice;
  std::vector<std::uint8_t> output(platform::kSendCmdOutSize, 0);
  platform::WriteLe<std::uint32_t>(output.data(), 0, static_cast<std::uint32_t>(kIdentifyBytes));
  std::array<std::uint8_t, kIdentifyBytes> block{};
  if (handle == nullptr) return block;
  std::uint32_t returned = 0;
  if (handle->DeviceIoControl(platform::SMART_RCV_DRIVE_DATA, input, output, returned))
    std::copy_n(output.begin() + sizeof(platform::SendCmdOutHeader), kIdentifyBytes, block.begin());
  return block;
}

std::uint16_t Word(const std::array<std::uint8_t, kIdentifyBytes>& block, std::size_t word) {
  return platform::ReadLe<std::uint16_t>(block.data(), word * 2);
}

bool HasSerialAtaWords(const std::array<std::uint8_t, kIdentifyBytes>& block) {
  for (std::size_t w = 76; w <= 79; ++w)
    if (Word(block, w) != 0) return true;
  return false;
}

// Serial number from the instance segment of the path: the text between the '#' before
// the first "#{" and that "#{". Paths without such a segment leave the field alone.
void SerialFromPath(const std::string& path, _DRIVES_INFO& record) {
  const auto guid = path.find("#{");
  if (guid == std::string::npos || guid == 0) return;
  const auto before = path.rfind('#', guid - 1);
  if (before == std::string::npos) return;
  const std::string segment = path.substr(before + 1, guid - before - 1);
  std::string cleaned;
  bool hadAmpersand = false;
  for (char c : segment) {
    if (c == '&') hadAmpersand = true;
    if (c != '&' && c != '_') cleaned.push_back(c);
  }
  if (hadAmpersand) {
    const std::string middle = cleaned.size() > 1 ? UpperAscii(cleaned.substr(1, 8)) : std::string();
    char text[16];
    std::snprintf(text, sizeof text, "%8.8s", middle.c_str());
    record.SerialNumber = DeviceText(text);
  } else {
    record.SerialNumber = T_SystemDrives::DecodeHexSerial(cleaned);
  }
}

}  // namespace

void T_SystemDrives::QueryStorageIdentity(File* handle, const std::string& devicePath, _DRIVES_INFO& record) {
  // The device namespace prefix (\\?\) is not part of the path's fields.
  const std::string path = devicePath.size() > 4 ? devicePath.substr(4) : std::string();

  // Bus: the text before the first '#'. A path without '#' names no bus and no class.
  const auto hash = path.find('#');
  std::string remainder;
  if (hash != std::string::npos) {
    const std::string_view bus = Lookup(kBuses, UpperAscii(path.substr(0, hash)));
    if (!bus.empty()) record.BusType = std::string(bus);
    remainder = path.substr(hash + 1);
  }

  if (record.BusType == "1394") {
    // FireWire storage: vendor and model are the first two '&' fields; nothing is asked.
    record.DeviceType = "1394 DISK";
    const auto first = remainder.substr(0, 16).find('&');
    if (first == std::string::npos) return;
    record.Vendor = DeviceText(UpperAscii(remainder.substr(0, first)));
    const std::string afterFirst = remainder.substr(first + 1);
    const auto second = afterFirst.substr(0, 16).find('&');
    if (second == std::string::npos) return;
    record.Model = DeviceText(UpperAscii(afterFirst.substr(0, second)));
    return;
  }

  const std::string_view suffix = Lookup(kClasses, UpperAscii(remainder.substr(0, 4)));
  if (!suffix.empty()) record.DeviceType = record.BusType + std::string(suffix);

  if (record.DeviceType == "USB FLOPPY") {
    if (FloppyLetters.size() == 1) record.DriveLetters = "A";
    else if (FloppyLetters.size() == 2) record.DriveLetters = "B";
  }

  InquiryAnswer inquiry;
  if (SendInquiry(handle, inquiry)) {
    const std::string vendorId = UpperAscii(FieldText(inquiry.Data() + 8, 8));
    record.Vendor = DeviceText(vendorId.substr(0, vendorId.find_first_of(" -_&#*")));
    record.Model = DeviceText(vendorId + UpperAscii(FieldText(inquiry.Data() + 16, 16)));

    bool identityDone = false;
    bool ataFirmware = false;  // the revision is the drive's own, from IDENTIFY
    if (Contains(record.DeviceType, "SCSI")) {
      if (HasSerialAtaWords(ReadIdentify(handle))) {
        record.BusType = "SATA";
        record.DeviceType = "SATA DISK";
        FillFromIdentify(handle, record);
        // A layer that translates SCSI to ATA makes INQUIRY's four revision characters up
        // from the firmware revision ("1B6Q" of "RVT01B6Q"): the drive's own eight stay.
        ataFirmware = true;
      } else {
        char prefix[32];
        std::snprintf(prefix, sizeof prefix, "[%d,%d] ", inquiry.PathId(), inquiry.TargetId());
        record.Model = prefix + TrimBlanks(record.Model);
      }
    } else if (Contains(record.DeviceType, "IDE") || Contains(record.DeviceType, "SATA")) {
      FillFromIdentify(handle, record);
      if (record.BusType == "IDE") {
        const std::string channel = QueryIdeChannel(handle);
        const char* position = inquiry.TargetId() == 0 ? "M" : "S";
        record.Model = "[" + channel + "/" + position + "] " + TrimBlanks(record.Model);
      }
      identityDone = true;
    }
    if (identityDone) return;
    if (!ataFirmware) record.Revision = DeviceText(TrimBlanks(UpperAscii(FieldText(inquiry.Data() + 32, 4))));
  }

  SerialFromPath(path, record);
}

void T_SystemDrives::FillFromIdentify(File* handle, _DRIVES_INFO& record) {
  const auto block = ReadIdentify(handle);
  if (HasSerialAtaWords(block)) {
    record.BusType = "SATA";
    record.DeviceType = "SATA DISK";
  }
  record.Model = FixAtaString(block.data() + 27 * 2, 40);
  record.SerialNumber = FixAtaString(block.data() + 10 * 2, 20);
  record.Revision = FixAtaString(block.data() + 23 * 2, 8);

  _Infomation& info = record.Infomation;
  info.CommandSets82 = Word(block, 82);
  info.CommandSets83 = Word(block, 83);
  info.CommandSets84 = Word(block, 84);
  info.BufferSizeKB = static_cast<std::uint16_t>(Word(block, 21) >> 1);
  info.EccBytes = Word(block, 22);
  info.UdmaWordValid = (Word(block, 53) & 0x4) ? 1 : 0;
  info.DmaTimingMode = Word(block, 52);
  info.PioTimingMode = Word(block, 51);
  info.BiosCylinders = Word(block, 1);
  info.BiosHeads = Word(block, 3);
  info.BiosSectors = Word(block, 6);
  if (const int bit = HighestBit(Word(block, 80), 1, 14); bit >= 0) info.AtaLevel = std::string(kAtaLevels[bit]);
  const std::uint16_t udma = Word(block, 88);
  if (const int bit = HighestBit(udma & 0xFFu, 0, 7); bit >= 0) info.UdmaSupported = std::string(kUdmaSupported[bit]);
  if (const int bit = HighestBit(udma >> 8, 0, 7); bit >= 0) info.UdmaSelected = std::string(kUdmaSelected[bit]);
}

std::string T_SystemDrives::QueryIdeChannel(File* handle) {
  if (handle == nullptr) return {};
  platform::GetVersionInParams version{};
  if (!platform::QueryLayout(*handle, platform::SMART_GET_VERSION, version)) return {};
  const std::uint8_t map = version.bIDEDeviceMap;
  if (map & 0x0C) return "S";  // a secondary-channel device wins over a primary one
  if (map & 0x03) return "P";
  return {};
}

std::string T_SystemDrives::DecodeHexSerial(const std::string& text) {
  auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); };
  std::string decoded;
  if (!text.empty() && std::all_of(text.begin(), text.end(), isHex)) {
    for (std::size_t at = 0; at < text.size(); at += 4) {
      const auto value = static_cast<std::uint16_t>(std::stoul(text.substr(at, 4), nullptr, 16));
      const auto low = static_cast<char>(value & 0xFF);
      const auto high = static_cast<char>(value >> 8);
      if (low == 0) break;
      decoded.push_back(low);
      if (high == 0) break;
      decoded.push_back(high);
    }
  } else {
    decoded = text;
  }
  return DeviceText(TrimControls(decoded));
}

std::string T_SystemDrives::FixAtaString(const std::uint8_t* buffer, std::size_t length) {
  std::string swapped(length, '\0');
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    swapped[i] = static_cast<char>(buffer[i + 1]);
    swapped[i + 1] = static_cast<char>(buffer[i]);
  }
  if (length % 2 != 0) swapped[length - 1] = static_cast<char>(buffer[length - 1]);
  const auto zero = swapped.find('\0');
  if (zero != std::string::npos) swapped.resize(zero);
  return DeviceText(TrimBlanks(swapped));
}

}  // namespace device
