#include "device/drive_layout.h"

#include <algorithm>
#include <cstdio>

namespace device {

namespace {

constexpr std::size_t kFirstLayoutBytes = 512;
// Far beyond any real partition table (32768 entries); stops a device that keeps asking
// for more from making us allocate without end.
constexpr std::size_t kMaxLayoutBytes = 1u << 20;
constexpr std::size_t kEntryBytes = sizeof(platform::PartitionInformation);
constexpr std::size_t kHeaderBytes = sizeof(platform::DriveLayoutHeader);

}  // namespace

std::optional<DriveLayout> ReadDriveLayout(platform::File& file) {
  std::vector<std::uint8_t> buffer(kFirstLayoutBytes, 0);
  for (;;) {
    std::uint32_t returned = 0;
    if (file.DeviceIoControl(platform::IOCTL_DISK_GET_DRIVE_LAYOUT, {}, buffer, returned)) break;
    const std::uint32_t error = platform::GetLastError();
    if (error != platform::ERROR_INSUFFICIENT_BUFFER && error != platform::ERROR_MORE_DATA) return std::nullopt;
    if (buffer.size() >= kMaxLayoutBytes) return std::nullopt;
    // The header that fitted says how many entries there are; grow at least twofold so a
    // device that reports a wrong count still ends.
    const auto header = platform::LoadStruct<platform::DriveLayoutHeader>(buffer);
    const std::size_t wanted = kHeaderBytes + static_cast<std::size_t>(header.PartitionCount.get()) * kEntryBytes;
    const std::size_t next = std::min(kMaxLayoutBytes, std::max(wanted, buffer.size() * 2));
    buffer.assign(next, 0);
  }
  const auto header = platform::LoadStruct<platform::DriveLayoutHeader>(buffer);
  DriveLayout layout;
  layout.Signature = header.Signature;
  const std::size_t fits = (buffer.size() - kHeaderBytes) / kEntryBytes;
  const std::size_t count = std::min<std::size_t>(header.PartitionCount.get(), fits);
  layout.Entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    layout.Entries.push_back(platform::LoadStruct<platform::PartitionInformation>(buffer, kHeaderBytes + i * kEntryBytes));
  return layout;
}

double PartitionSizeMB(std::int64_t partitionLength) {
  const auto bits = static_cast<std::uint64_t>(partitionLength);
  const auto low = static_cast<std::uint32_t>(bits);
  const auto high = static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 32));
  return static_cast<double>(low) / 1048576.0 + static_cast<double>(high) * 4096.0;
}

std::string PartitionSizeText(std::int64_t partitionLength) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", PartitionSizeMB(partitionLength));
  return text;
}

}  // namespace device
