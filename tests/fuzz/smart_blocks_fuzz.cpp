// Fuzz target: the ATA layer and the S.M.A.R.T. evaluation over whatever a driver answers —
// any registers, driver status and data bytes — must never crash, and an evaluation is
// either unreadable ("NONE") or judged ("GOOD"/"BAD") with at most 30 rows.
//
// Input: [kind][select][drive][1024 answer bytes...], shorter inputs padded with zeros. The
// answer bytes fill the SMART output buffers and the pass-through buffer as they come; the
// first 512 are also the data block and the next 512 the thresholds block of the evaluation.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "device/ata_cmd.h"
#include "device/smart_evaluation.h"

namespace {

class AnsweringFile : public platform::File {
 public:
  explicit AnsweringFile(const std::array<std::uint8_t, 1024>& answer) : answer_(answer) {}
  bool SetFilePointer(std::int64_t) override { return false; }
  bool ReadFile(std::span<std::uint8_t>, std::uint32_t& bytesRead) override {
    bytesRead = 0;
    return false;
  }
  bool DeviceIoControl(std::uint32_t, std::span<const std::uint8_t>, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override {
    if (answer_[1023] & 1) {  // the request fails with an error chosen by the input
      platform::SetLastError(answer_[1022]);
      return false;
    }
    const std::size_t n = std::min(out.size(), answer_.size());
    std::memcpy(out.data(), answer_.data(), n);
    returned = static_cast<std::uint32_t>(n);
    return true;
  }

 private:
  const std::array<std::uint8_t, 1024>& answer_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::uint8_t, 3> head{};
  std::array<std::uint8_t, 1024> answer{};
  std::memcpy(head.data(), data, std::min(size, head.size()));
  if (size > head.size()) std::memcpy(answer.data(), data + head.size(), std::min(size - head.size(), answer.size()));

  AnsweringFile file(answer);
  const device::TATA_CMD ata;
  std::array<std::uint8_t, 512> block{};
  const int result = ata.ExecuteCommand(&file, static_cast<std::int8_t>(head[2]) % 6, block, head[1],
                                        static_cast<device::AtaCommandKind>(static_cast<std::int8_t>(head[0])));
  if (result < -1 || result > 1) std::abort();
  device::AtaRegisters regs{};
  std::array<std::uint8_t, 512> passData{};
  (void)ata.IdePassThrough(&file, regs, passData, head[1] & 1 ? 512 : 0);

  device::SmartValuesBlock values;
  device::SmartThresholdsBlock thresholds;
  std::memcpy(&values, answer.data(), sizeof values);
  std::memcpy(&thresholds, answer.data() + 512, sizeof thresholds);
  const auto e = device::EvaluateSmartBlocks(values, thresholds);
  if (e.Rows.size() > device::kSmartSlots) std::abort();
  if (e.Readable != (e.Verdict != device::kVerdictNone)) std::abort();
  if (e.Readable && (e.Verdict == device::kVerdictBad) != e.AttributeFailed) std::abort();
  for (const auto& row : e.Rows)
    for (int c = 0; c < static_cast<int>(device::kSmartColumns.size()); ++c) (void)row.Cell(c);
  return 0;
}
