#pragma once
// A small machine for the helper's tests: two disks, letters C and E, files that record
// the control requests that reach them.
#include <fcntl.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/remote/helper_server.h"
#include "tests/support/null_machine.h"

namespace helper_test {

struct ControlCall {
  std::uint32_t Code;
  std::vector<std::uint8_t> In;
};

inline const std::string kDisk0 = "\\\\?\\scsi#disk&ven_test&prod_one&rev_1#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline const std::string kDisk1 = "\\\\?\\usbstor#disk&ven_test&prod_two&rev_1#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

class FakeFile final : public platform::File {
 public:
  explicit FakeFile(std::vector<ControlCall>& calls) : calls_(calls) {}
  bool SetFilePointer(std::int64_t) override { return true; }
  bool ReadFile(std::span<std::uint8_t>, std::uint32_t& n) override {
    n = 0;
    return false;
  }
  bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override {
    calls_.push_back({code, {in.begin(), in.end()}});
    if (code == platform::IOCTL_DISK_GET_DRIVE_GEOMETRY && out.size() >= sizeof(platform::DiskGeometry)) {
      platform::DiskGeometry g{};
      g.Cylinders = 1;
      g.MediaType = platform::MEDIA_FIXED;
      g.TracksPerCylinder = 255;
      g.SectorsPerTrack = 63;
      g.BytesPerSector = 512;
      platform::StoreStruct(out, g);
      returned = sizeof(g);
      return true;
    }
    if (code == platform::SMART_RCV_DRIVE_DATA && out.size() >= platform::kSendCmdOutSize) {
      std::memset(out.data() + 16, 0xA5, 512);
      returned = platform::kSendCmdOutSize;
      return true;
    }
    platform::SetLastError(platform::ERROR_INVALID_FUNCTION);
    return false;
  }

 private:
  std::vector<ControlCall>& calls_;
};

class FakeMachine final : public testsupport::NullMachine {
 public:
  std::vector<ControlCall> calls;
  std::vector<std::string> opened;
  std::vector<std::uint32_t> ejected;  // devInsts of removal requests that got through
  platform::EjectResult ejectAnswer;

  std::optional<std::vector<platform::DeviceInterface>> EnumerateDeviceInterfaces(platform::InterfaceClass cls) override {
    if (cls == platform::InterfaceClass::CdRom) return std::vector<platform::DeviceInterface>{};
    return std::vector<platform::DeviceInterface>{{kDisk0, 11}, {kDisk1, 12}};
  }
  platform::FileHandle CreateFile(const std::string& path, std::uint32_t, std::uint32_t, std::uint32_t) override {
    opened.push_back(path);
    return std::make_unique<FakeFile>(calls);
  }
  std::uint32_t GetLogicalDrives() override { return (1u << 2) | (1u << 4); }  // C and E
  std::uint32_t GetDriveType(const std::string& root) override {
    return root == "E:\\" ? platform::DRIVE_REMOVABLE : platform::DRIVE_FIXED;
  }
  bool GetVolumeInformation(const std::string& root, platform::VolumeInformation& info) override {
    if (root != "C:\\") {
      platform::SetLastError(platform::ERROR_NOT_READY);
      return false;
    }
    info.VolumeName = "시스템";
    info.SerialNumber = 0x1A2B3C4D;
    info.FileSystemName = "NTFS";
    return true;
  }
  bool GetDiskFreeSpaceEx(const std::string&, platform::DiskFreeSpace& space) override {
    space = {1000, 4000, 2000};
    return true;
  }
  std::string GetWindowsDirectory() override { return "C:\\WINDOWS"; }
  std::string GetSystemDirectory() override { return "C:\\WINDOWS\\system32"; }
  std::int32_t GetDriveIconIndex(const std::string&) override { return 8; }
  bool HasFacility(const std::string&) override { return true; }
  platform::ConfigRet GetParent(std::uint32_t devInst, std::uint32_t& parent) override {
    parent = devInst + 100;
    return platform::CR_SUCCESS;
  }
  platform::ConfigRet GetDevNodeStatus(std::uint32_t, platform::DevNodeStatus& status) override {
    status.Status = platform::DN_REMOVABLE;
    return platform::CR_SUCCESS;
  }
  platform::EjectResult RequestDeviceEject(std::uint32_t devInst) override {
    ejected.push_back(devInst);
    return ejectAnswer;
  }
};

// Hands out a read-only descriptor of a plain file, standing in for the device node.
inline platform::remote::DescriptorOpener FileOpener(const std::string& file) {
  return [file](const std::string&, platform::File&) {
    platform::remote::PassedDescriptor passed;
    passed.Fd = platform::remote::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    return passed;
  };
}

}  // namespace helper_test
