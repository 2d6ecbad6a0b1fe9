#include "platform/linux/partition_layout.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/linux/filesystem_probe.h"

namespace platform::linux_backend {

namespace {

struct GptType {
  std::string_view Guid;
  std::uint8_t MbrType;
};
// GPT partition types and the MBR type byte of the same kind of partition. Basic data
// partitions are typed by their file system (see MbrTypeOfGptType).
constexpr std::array<GptType, 17> kGptTypes = {{
    {"0fc63daf-8483-4772-8e79-3d69d8477de4", 0x83},  // Linux file system
    {"0657fd6d-a4ab-43c4-84e5-0933c84b4f4f", 0x82},  // Linux swap
    {"e6d6d379-f507-44c2-a23c-238f2a3df928", 0x8E},  // Linux LVM
    {"a19d880f-05fc-4d3b-a006-743f0f84911e", 0xFD},  // Linux RAID
    {"933ac7e1-2eb4-4f13-b844-0e14e2aef915", 0x83},  // Linux /home
    {"4f68bce3-e8cd-4db1-96e7-fbcaf984b709", 0x83},  // Linux root (x86-64)
    {"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", 0xEF},  // EFI system partition
    {"21686148-6449-6e6f-744e-656564454649", 0xEF},  // BIOS boot
    {"de94bba4-06d1-4d40-a16a-bfd50179d6ac", 0x27},  // Windows recovery
    {"5808c8aa-7e8f-42e0-85d2-e1e90434cfb3", 0x42},  // Windows LDM metadata
    {"af9b60a0-1431-4f62-bc68-3311714a69ad", 0x42},  // Windows LDM data
    {"e3c9e316-0b5c-4db8-817d-f92df00215ae", 0x00},  // Microsoft reserved: no volume
    {"48465300-0000-11aa-aa11-00306543ecac", 0xAF},  // Apple HFS+
    {"7c3457ef-0000-11aa-aa11-00306543ecac", 0xAF},  // Apple APFS
    {"516e7cb4-6ecf-11d6-8ff8-00022d09712b", 0xA5},  // FreeBSD data
    {"6a898cc3-1dd2-11b2-99a6-080020736631", 0xBF},  // Solaris /usr, ZFS
    {"ca7d7ccb-63ed-4c53-861c-1742536059cc", 0xE8},  // LUKS encrypted container
}};
// Partition types whose content is not a volume: empty slot, swap, LVM, RAID, encrypted.
constexpr std::array<std::uint8_t, 5> kNoVolumeTypes = {0x00, 0x82, 0x8E, 0xFD, 0xE8};
constexpr std::string_view kBasicDataGuid = "ebd0a0a2-b9e5-4433-87c0-68b6b72699c7";
constexpr std::uint8_t kUnknownGptMbrType = 0x7F;  // some partition of a kind MBR has no byte for

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

std::uint8_t MbrTypeOfGptType(const std::string& typeGuid, const std::string& fsType, const std::string& fsVersion) {
  const std::string guid = Lower(typeGuid);
  if (guid == kBasicDataGuid) {
    if (fsType.empty()) return 0x07;
    FileSystemInfo fs;
    fs.Type = fsType;
    fs.Version = fsVersion;
    fs.Usage = "filesystem";
    const std::uint8_t t = MbrTypeOfFileSystem(fs);
    return t == 0x83 ? 0x07 : t;  // a basic data partition is a Windows data volume
  }
  for (const auto& t : kGptTypes)
    if (t.Guid == guid) return t.MbrType;
  return kUnknownGptMbrType;
}

std::uint32_t SignatureFromGuid(const std::string& guid) {
  std::uint32_t first = 0, folded = 0;
  int digits = 0;
  for (char c : guid) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) continue;
    const std::uint32_t v = static_cast<std::uint32_t>(std::stoul(std::string(1, c), nullptr, 16));
    if (digits < 8) first = first << 4 | v;
    folded = (folded << 4 | folded >> 28) ^ v;
    ++digits;
  }
  if (first != 0) return first;
  return folded != 0 ? folded : 1;
}

bool TypeHoldsVolume(std::uint8_t partitionType) {
  for (const std::uint8_t t : kNoVolumeTypes)
    if (t == partitionType) return false;
  return true;
}

bool IsBasicDataType(const std::string& typeGuid) { return Lower(typeGuid) == kBasicDataGuid; }

}  // namespace platform::linux_backend
