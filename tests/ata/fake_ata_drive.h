/*
 * Stands in for a disk and the machine around it, so that device code can be run against chosen
 * register answers and 512-byte data blocks. A test fills the DriveState held by FakeMachine, then
 * calls the code under test; CreateFile hands out a FakeAtaFile on that same state, and its
 * DeviceIoControl logs the request, applies the failures set for it and answers from the blocks.
 * Because the state is shared, the log can still be read after the file handle is gone. Volume
 * queries take a separate path and answer from the machine's map by drive letter. State has to be
 * set before the call it should affect.
 */
#pragma once
// A small ATA drive behind the driver's SMART and IDE pass-through requests, recording every
// request it receives, and a machine that holds it plus a few volumes.
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device/ata_cmd.h"
#include "platform/errors.h"
#include "platform/layouts.h"
#include "platform/machine.h"
#include "tests/support/null_machine.h"

namespace ata_test {

using Block = std::array<std::uint8_t, 512>;

struct Request {
  std::uint32_t code = 0;
  std::vector<std::uint8_t> in;
  std::size_t outSize = 0;
  // The register block starts at byte 0 of a pass-through request and at byte 4 of the SMART
  // requests; the same offsets are used by PassThrough() and Smart(). Any code other than
  // IOCTL_IDE_PASS_THROUGH is read at 4.
  device::AtaRegisters Registers() const {  // the registers as sent, from either request
    const std::size_t at = code == platform::IOCTL_IDE_PASS_THROUGH ? 0 : 4;
    return platform::LoadStruct<device::AtaRegisters>(in, at);
  }
};

struct DriveState {
  Block identify{};
  Block values{};
  Block thresholds{};
  Block log{};
  // 0x4F/0xC2 is the ATA answer for "no threshold exceeded", so a new drive reports itself
  // healthy; 0xF4/0x2C is the opposite answer.
  std::uint8_t statusCylLow = 0x4F;  // what SMART RETURN STATUS answers
  std::uint8_t statusCylHigh = 0xC2;
  std::uint8_t powerMode = 0xFF;     // CHECK POWER MODE's sector count
  std::uint8_t passThroughStatus = 0x50;
  std::uint8_t driverError = 0;
  // Looked up for each control code before the request is interpreted, so an entry here blocks
  // every command sent with that code.
  std::map<std::uint32_t, std::uint32_t> failures;  // control code -> error of a failing request
  // Finer than the map above: fails one SMART feature, such as 0xD1 for the thresholds, while the
  // others still answer. It is consulted in Smart() and has no effect on pass-through requests.
  std::map<std::uint8_t, std::uint32_t> smartFeatureFailures;  // SMART feature -> error
  std::vector<Request> requests;
};

class FakeAtaFile : public platform::File {
 public:
  explicit FakeAtaFile(std::shared_ptr<DriveState> state) : state_(std::move(state)) {}

  bool SetFilePointer(std::int64_t) override { return true; }
  bool ReadFile(std::span<std::uint8_t>, std::uint32_t& read) override {
    read = 0;
    platform::SetLastError(platform::ERROR_INVALID_FUNCTION);
    return false;
  }

  bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override {
    DriveState& s = *state_;
    // Logged before any failure is applied, so refused requests are counted too. The input is
    // copied because the span belongs to the caller and may be gone when the test looks at it.
    s.requests.push_back({code, {in.begin(), in.end()}, out.size()});
    returned = 0;
    if (auto f = s.failures.find(code); f != s.failures.end()) return Fail(f->second);
    switch (code) {
      case platform::SMART_RCV_DRIVE_DATA:
      case platform::SMART_SEND_DRIVE_COMMAND: return Smart(code, in, out, returned);
      case platform::IOCTL_IDE_PASS_THROUGH: return PassThrough(in, out, returned);
      default: return Fail(platform::ERROR_INVALID_FUNCTION);
    }
  }

 private:
  static bool Fail(std::uint32_t error) {
    platform::SetLastError(error);
    return false;
  }

  // Picks the block a command returns, or nullptr if it returns no data. 0xEC gives the identify
  // block whatever its feature register holds; 0xB0 is split by feature, so 0xB0 with 0xD1 gives
  // the thresholds.
  const Block* DataFor(const device::AtaRegisters& r) const {
    if (r.Command == 0xEC) return &state_->identify;
    if (r.Command != 0xB0) return nullptr;
    if (r.Features == 0xD0) return &state_->values;
    if (r.Features == 0xD1) return &state_->thresholds;
    if (r.Features == 0xD5) return &state_->log;
    return nullptr;
  }

  bool Smart(std::uint32_t code, std::span<const std::uint8_t> in, std::span<std::uint8_t> out,
             std::uint32_t& returned) {
    // Guards the accesses below: the registers are read from byte 4 of the input and the driver
    // error is written to byte 4 of the output.
    if (in.size() < 32 || out.size() < 16) return Fail(platform::ERROR_INVALID_PARAMETER);
    const auto r = platform::LoadStruct<device::AtaRegisters>(in, 4);
    // The command is tested as well, so an IDENTIFY (0xEC) whose feature register happens to match
    // an entry is not refused.
    if (auto f = state_->smartFeatureFailures.find(r.Features);
        r.Command == 0xB0 && f != state_->smartFeatureFailures.end())
      return Fail(f->second);
    // Set even though the call may go on to return true: a test can have a request succeed while
    // the driver error in its output is non-zero.
    out[4] = state_->driverError;
    if (code == platform::SMART_RCV_DRIVE_DATA) {
      const Block* data = DataFor(r);
      if (data == nullptr) return Fail(platform::ERROR_INVALID_PARAMETER);
      if (out.size() < 16 + 512) return Fail(platform::ERROR_INSUFFICIENT_BUFFER);
      // The reply is a 16-byte header, which begins with the data length, followed by the block:
      // 16 + 512 = 528 bytes.
      platform::WriteLe<std::uint32_t>(out.data(), 0, 512);
      std::memcpy(out.data() + 16, data->data(), 512);
      returned = 16 + 512;
      return true;
    }
    // SMART RETURN STATUS answers in the cylinder registers, not in data. The request's registers
    // are echoed behind the header with those two replaced, 16 + 8 = 24 bytes. A smaller buffer
    // gets the plain 16-byte reply without them.
    if (r.Features == 0xDA && out.size() >= 24) {
      device::AtaRegisters answer = r;
      answer.CylLow = state_->statusCylLow;
      answer.CylHigh = state_->statusCylHigh;
      platform::StoreStruct(out, answer, 16);
      returned = 24;
      return true;
    }
    returned = 16;
    return true;
  }

  bool PassThrough(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, std::uint32_t& returned) {
    if (in.size() < 12) return Fail(platform::ERROR_INVALID_PARAMETER);
    auto r = platform::LoadStruct<device::AtaRegisters>(in, 0);
    // The data size follows the 8 register bytes, which is why at least 12 bytes of input are
    // required and data starts at byte 12 of the output.
    const std::uint32_t size = platform::ReadLe<std::uint32_t>(in.data(), 8);
    if (r.Command == 0xE5) r.SectorCount = state_->powerMode;
    // Has to run before the command register is overwritten with the status below, since DataFor()
    // chooses by command. With a size other than 512 or too small a buffer, no data is copied and
    // the request still succeeds.
    if (const Block* data = DataFor(r); data != nullptr && size == 512 && out.size() >= 12 + 512)
      std::memcpy(out.data() + 12, data->data(), 512);
    r.Command = state_->passThroughStatus;
    platform::StoreStruct(out, r, 0);
    // Reports the full output buffer, whether or not a data block was copied into it.
    returned = static_cast<std::uint32_t>(out.size());
    return true;
  }

  std::shared_ptr<DriveState> state_;
};

// A machine with one ATA drive at kDrivePath and the volumes a test declares.
class FakeMachine : public testsupport::NullMachine {
 public:
  static constexpr const char* kDrivePath = "\\\\?\\ide#disk&ven_test#1#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

  // The two answers fail independently, so a volume can have a readable name but unknown sizes.
  struct Volume {
    std::optional<platform::VolumeInformation> info;  // nullopt: the query fails
    std::optional<platform::DiskFreeSpace> space;
  };

  // Every file opened on the machine shares this object; changes made between two calls are seen
  // by the next request.
  std::shared_ptr<DriveState> drive = std::make_shared<DriveState>();
  bool driveOpens = true;
  std::map<char, Volume> volumes;
  std::string systemDirectory = "C:\\WINDOWS\\system32";

  std::optional<std::vector<platform::DeviceInterface>> EnumerateDeviceInterfaces(platform::InterfaceClass) override {
    return std::vector<platform::DeviceInterface>{{kDrivePath, 1}};
  }
  platform::FileHandle CreateFile(const std::string& path, std::uint32_t, std::uint32_t, std::uint32_t) override {
    // The path has to match exactly. With driveOpens false the drive is still enumerated but
    // cannot be opened.
    if (path != kDrivePath || !driveOpens) {
      platform::SetLastError(platform::ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    return std::make_unique<FakeAtaFile>(drive);
  }
  // No letter is announced, even for entries in volumes; the volume queries below answer for
  // whatever root they are given.
  std::uint32_t GetLogicalDrives() override { return 0; }
  std::uint32_t GetDriveType(const std::string&) override { return platform::DRIVE_FIXED; }
  bool GetVolumeInformation(const std::string& root, platform::VolumeInformation& info) override {
    // Only the first character of the root counts: "C:\\" finds the entry 'C', and a lower-case
    // letter would miss it.
    auto v = volumes.find(root[0]);
    if (v == volumes.end() || !v->second.info) return false;
    info = *v->second.info;
    return true;
  }
  bool GetDiskFreeSpaceEx(const std::string& root, platform::DiskFreeSpace& space) override {
    auto v = volumes.find(root[0]);
    if (v == volumes.end() || !v->second.space) return false;
    space = *v->second.space;
    return true;
  }
  std::string GetWindowsDirectory() override { return "C:\\WINDOWS"; }
  std::string GetSystemDirectory() override { return systemDirectory; }
  bool HasFacility(const std::string&) override { return true; }
};

// Attribute slot i of a values block, and its threshold.
inline void PutAttribute(Block& values, Block& thresholds, int slot, std::uint8_t id, std::uint16_t flags,
                         std::uint8_t current, std::uint8_t worst, std::uint8_t threshold,
                         std::array<std::uint8_t, 6> raw = {}) {
  // Two leading bytes, then 12 bytes a slot: slot 4 starts at 2 + 48 = 50. The id goes into both
  // blocks at the same place, so value and threshold agree by id and by slot. The slot is not
  // range-checked.
  const std::size_t at = 2 + 12 * static_cast<std::size_t>(slot);
  values[at] = id;
  platform::WriteLe<std::uint16_t>(values.data(), at + 1, flags);
  values[at + 3] = current;
  values[at + 4] = worst;
  std::memcpy(values.data() + at + 5, raw.data(), 6);
  thresholds[at] = id;
  thresholds[at + 1] = threshold;
}

}  // namespace ata_test
