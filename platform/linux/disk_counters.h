#pragma once
// Disk performance counters from the block layer's statistics (/sys/block/<dev>/stat and
// .../inflight), in the DISK_PERFORMANCE layout.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/layouts.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

struct BlockStat {
  std::uint64_t ReadIos = 0, ReadMerges = 0, ReadSectors = 0, ReadTicksMs = 0;
  std::uint64_t WriteIos = 0, WriteMerges = 0, WriteSectors = 0, WriteTicksMs = 0;
  std::uint64_t InFlight = 0, IoTicksMs = 0;
};

[[nodiscard]] std::optional<BlockStat> ParseBlockStat(std::string_view text);

// Bytes from 512-byte sector counts (the kernel counts 512-byte units whatever the device),
// times in 100 ns units, idle time as the time since boot the device was not busy,
// QueueDepth from the in-flight count, QueryTime the current time as a FILETIME.
[[nodiscard]] DiskPerformance MakeDiskPerformance(const BlockStat& stat, std::uint64_t inFlight,
                                                  std::uint64_t uptimeMs, std::int64_t nowFileTime,
                                                  std::uint32_t deviceNumber);

// The counters of one disk or partition sysfs directory, read again and again: the files
// stay open and are re-read from their start (sysfs makes a fresh text at offset 0), one
// system call a query. The precise scan asks for the in-flight count before every 64 KiB
// chunk: the inflight file gives just that (the stat file's ninth field, split into reads
// and writes) at less than half the kernel's cost of the whole stat text.
class DiskCounterReader {
 public:
  DiskCounterReader(std::string sysDir, std::uint32_t deviceNumber);
  [[nodiscard]] std::optional<DiskPerformance> Read();
  [[nodiscard]] std::optional<std::uint32_t> InFlight();

 private:
  std::string statPath_;
  std::string inflightPath_;
  std::uint32_t deviceNumber_;
  UniqueFd stat_;
  UniqueFd inflight_;
};

// The sum of the "reads writes" pair of an inflight file.
[[nodiscard]] std::optional<std::uint64_t> ParseInFlight(std::string_view text);

// One reading of the counters of a sysfs directory.
[[nodiscard]] std::optional<DiskPerformance> ReadDiskPerformance(const std::string& sysDir, std::uint32_t deviceNumber);

}  // namespace platform::linux_backend
