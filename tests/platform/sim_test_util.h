/*
 * Builds a simulated machine from JSON text and wraps its control and read calls, so that success,
 * last error and byte count come back together in one struct.
 */
#pragma once
// Small helpers for the simulated-machine tests.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"

namespace simtest {

inline std::unique_ptr<platform::sim::SimMachine> Load(const std::string& json) {
  return platform::sim::SimMachine::FromJsonText(json, "test.json");
}

struct IoResult {
  bool ok = false;
  std::uint32_t error = 0;
  std::uint32_t returned = 0;
  std::vector<std::uint8_t> out;
};

inline IoResult Ioctl(platform::File& file, std::uint32_t code, const std::vector<std::uint8_t>& in,
                      std::size_t outSize) {
  IoResult r;
  r.out.assign(outSize, 0xEE);  // a fill that shows which bytes the answer wrote
  r.ok = file.DeviceIoControl(code, in, r.out, r.returned);
  // Taken at once, before another call can replace it; it has meaning only when ok is false.
  r.error = platform::GetLastError();
  return r;
}

struct ReadResult {
  bool ok = false;
  std::uint32_t error = 0;
  std::uint32_t bytes = 0;
};

inline ReadResult ReadAt(platform::File& file, std::int64_t offset, std::vector<std::uint8_t>& buffer) {
  ReadResult r;
  // A refused move returns ok false with error 0, so a test that expects an error code also shows
  // that the move worked.
  if (!file.SetFilePointer(offset)) return r;
  r.ok = file.ReadFile(buffer, r.bytes);
  r.error = platform::GetLastError();
  return r;
}

constexpr const char* kDiskPath = "\\\\?\\scsi#disk&ven_test&prod_disk&rev_1.0#4&1&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

}  // namespace simtest
