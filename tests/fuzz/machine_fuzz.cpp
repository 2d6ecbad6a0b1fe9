// Any text given as a machine description either loads or is refused with one line; it
// never crashes. A machine that loads is then asked a few questions, so what the parser
// let through is also safe to answer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/little_endian.h"
#include "platform/sim/sim_machine.h"

namespace {

void Exercise(platform::sim::SimMachine& m) {
  using namespace platform;
  (void)m.GetLogicalDrives();
  const auto disks = m.EnumerateDeviceInterfaces(InterfaceClass::Disk);
  if (disks) {
    for (const auto& d : *disks) {
      auto f = m.CreateFile(d.DevicePath, 0, 0, 0);
      if (!f) continue;
      std::vector<std::uint8_t> out(528);
      std::uint32_t returned = 0;
      for (std::uint32_t code : {IOCTL_DISK_GET_DRIVE_GEOMETRY, IOCTL_DISK_GET_DRIVE_LAYOUT, IOCTL_DISK_PERFORMANCE,
                                 IOCTL_STORAGE_GET_MEDIA_TYPES, SMART_GET_VERSION})
        (void)f->DeviceIoControl(code, {}, out, returned);
      std::vector<std::uint8_t> in(32, 0);
      in[10] = 0xEC;
      (void)f->DeviceIoControl(SMART_RCV_DRIVE_DATA, in, out, returned);
      (void)f->SetFilePointer(0);
      (void)f->ReadFile(std::span<std::uint8_t>(out.data(), 512), returned);
      (void)f->SetFilePointer(INT64_C(1) << 40);
      (void)f->ReadFile(std::span<std::uint8_t>(out.data(), 512), returned);
    }
  }
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const std::string root = RootOf(letter);
    if (m.GetDriveType(root) == DRIVE_NO_ROOT_DIR) continue;
    VolumeInformation info;
    DiskFreeSpace space;
    (void)m.GetVolumeInformation(root, info);
    (void)m.GetDiskFreeSpaceEx(root, space);
    (void)m.ListDirectory(root);
    auto v = m.CreateFile(VolumePathOf(letter), 0, 0, 0);
    if (!v) continue;
    std::vector<std::uint8_t> in(8, 0), out(64);
    std::uint32_t returned = 0;
    (void)v->DeviceIoControl(FSCTL_GET_VOLUME_BITMAP, in, out, returned);
    (void)v->DeviceIoControl(IOCTL_DISK_GET_PARTITION_INFO, {}, out, returned);
    (void)v->DeviceIoControl(FSCTL_GET_NTFS_VOLUME_DATA, {}, std::span<std::uint8_t>(out.data(), 64), returned);
  }
  while (m.FireNextEvent()) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    auto machine = platform::sim::SimMachine::FromJsonText(text, "fuzz.json", "/nonexistent-fuzz-base");
    Exercise(*machine);
  } catch (const platform::MachineLoadError& e) {
    // The one line must really be one line.
    for (const char* p = e.what(); *p; ++p)
      if (*p == '\n') __builtin_trap();
  }
  return 0;
}
