// Fuzz target: what the inventory parses from a drive and its interface path — the
// IDENTIFY DEVICE block, the INQUIRY answer, the SMART version answer and the path — must
// never crash, whatever the bytes.
//
// Input: [flags][bIDEDeviceMap][512 IDENTIFY bytes][192 INQUIRY bytes][path...], shorter
// inputs are padded with zeros. Flag bits make the INQUIRY (1), IDENTIFY (2) or SMART
// version (4) request fail, and bit 3 passes no handle at all.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "device/system_drives.h"
#include "tests/support/null_machine.h"

namespace {

struct Input {
  std::uint8_t flags = 0;
  std::uint8_t deviceMap = 0;
  std::array<std::uint8_t, 512> identify{};
  std::array<std::uint8_t, 192> inquiry{};
  std::string path;
};

class FuzzFile : public platform::File {
 public:
  explicit FuzzFile(const Input& input) : input_(input) {}
  bool SetFilePointer(std::int64_t) override { return false; }
  bool ReadFile(std::span<std::uint8_t>, std::uint32_t& bytesRead) override {
    bytesRead = 0;
    return false;
  }
  bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override {
    returned = 0;
    switch (code) {
      case platform::IOCTL_SCSI_PASS_THROUGH:
        if ((input_.flags & 1) || in.size() < 44 || out.size() < 80) break;
        // Path and target from the answer itself, the data where the request points.
        out[3] = input_.inquiry[0];
        out[4] = input_.inquiry[1];
        std::copy_n(input_.inquiry.begin(), std::min<std::size_t>(input_.inquiry.size(), out.size() - 80), out.begin() + 80);
        returned = static_cast<std::uint32_t>(out.size());
        return true;
      case platform::SMART_RCV_DRIVE_DATA:
        if ((input_.flags & 2) || out.size() < 16) break;
        std::copy_n(input_.identify.begin(), std::min<std::size_t>(512, out.size() - 16), out.begin() + 16);
        returned = static_cast<std::uint32_t>(out.size());
        return true;
      case platform::SMART_GET_VERSION:
        if ((input_.flags & 4) || out.size() < 4) break;
        out[3] = input_.deviceMap;
        returned = static_cast<std::uint32_t>(out.size());
        return true;
      default:
        break;
    }
    platform::SetLastError(platform::ERROR_INVALID_FUNCTION);
    return false;
  }

 private:
  const Input& input_;
};

// A machine with nothing on it; the target drives the identity steps directly.
class EmptyMachine : public testsupport::NullMachine {
 public:
  std::optional<std::vector<platform::DeviceInterface>> EnumerateDeviceInterfaces(platform::InterfaceClass) override {
    return std::vector<platform::DeviceInterface>{};
  }
};

Input Split(const std::uint8_t* data, std::size_t size) {
  Input input;
  std::size_t at = 0;
  auto take = [&](std::uint8_t* to, std::size_t n) {
    const std::size_t k = std::min(n, size - at);
    if (k) std::memcpy(to, data + at, k);
    at += k;
  };
  take(&input.flags, 1);
  take(&input.deviceMap, 1);
  take(input.identify.data(), input.identify.size());
  take(input.inquiry.data(), input.inquiry.size());
  input.path.assign(reinterpret_cast<const char*>(data + at), size - at);
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input input = Split(data, size);
  EmptyMachine machine;
  device::T_SystemDrives drives(machine);
  drives.FloppyLetters = std::string(input.flags >> 6, 'A');
  FuzzFile file(input);
  platform::File* handle = (input.flags & 8) ? nullptr : &file;

  device::_DRIVES_INFO record;
  record.DevicePath = input.path;
  drives.QueryStorageIdentity(handle, input.path, record);
  drives.QueryStorageIdentity(handle, input.path, record);  // repeated runs, as a refresh does
  drives.FillFromIdentify(handle, record);
  (void)drives.QueryIdeChannel(handle);
  (void)device::T_SystemDrives::DecodeHexSerial(input.path);
  (void)device::T_SystemDrives::FixAtaString(input.identify.data(), input.identify.size());
  (void)device::T_SystemDrives::FixAtaString(data, size);

  // Whatever the bytes, the record holds only printable text.
  for (const std::string* text : {&record.BusType, &record.DeviceType, &record.Vendor, &record.Model, &record.Revision,
                                  &record.SerialNumber, &record.DriveLetters})
    for (char c : *text)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) __builtin_trap();
  return 0;
}
