#include "platform/linux/disk_counters.h"

#include <time.h>

#include <sstream>

#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

namespace {
constexpr std::uint64_t kTicksPerMs = 10000;                     // 100 ns units
constexpr std::int64_t kFileTimeOfUnixEpoch = 116444736000000000;  // 1970 in 100 ns since 1601

std::uint64_t MonotonicMs(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000 + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000;
}
}  // namespace

std::optional<BlockStat> ParseBlockStat(const std::string& text) {
  std::istringstream in(text);
  BlockStat s;
  if (!(in >> s.ReadIos >> s.ReadMerges >> s.ReadSectors >> s.ReadTicksMs >> s.WriteIos >> s.WriteMerges >>
        s.WriteSectors >> s.WriteTicksMs >> s.InFlight >> s.IoTicksMs))
    return std::nullopt;
  return s;
}

DiskPerformance MakeDiskPerformance(const BlockStat& stat, std::uint64_t inFlight, std::uint64_t uptimeMs,
                                    std::int64_t nowFileTime, std::uint32_t deviceNumber) {
  DiskPerformance p{};
  p.BytesRead = static_cast<std::int64_t>(stat.ReadSectors * 512);
  p.BytesWritten = static_cast<std::int64_t>(stat.WriteSectors * 512);
  p.ReadTime = static_cast<std::int64_t>(stat.ReadTicksMs * kTicksPerMs);
  p.WriteTime = static_cast<std::int64_t>(stat.WriteTicksMs * kTicksPerMs);
  p.IdleTime = static_cast<std::int64_t>((uptimeMs > stat.IoTicksMs ? uptimeMs - stat.IoTicksMs : 0) * kTicksPerMs);
  p.ReadCount = static_cast<std::uint32_t>(stat.ReadIos);
  p.WriteCount = static_cast<std::uint32_t>(stat.WriteIos);
  p.QueueDepth = static_cast<std::uint32_t>(inFlight);
  p.SplitCount = 0;  // the block layer merges requests; it does not count splits
  p.QueryTime = nowFileTime;
  p.StorageDeviceNumber = deviceNumber;
  const char* manager = "blkstat";
  for (int i = 0; i < 8 && manager[i] != '\0'; ++i) p.StorageManagerName[i] = static_cast<std::uint16_t>(manager[i]);
  return p;
}

std::optional<DiskPerformance> ReadDiskPerformance(const std::string& sysDir, std::uint32_t deviceNumber) {
  const auto text = ReadTextFile(sysDir + "/stat");
  if (!text) return std::nullopt;
  const auto stat = ParseBlockStat(*text);
  if (!stat) return std::nullopt;
  std::uint64_t inFlight = stat->InFlight;
  if (const auto inflight = ReadTextFile(sysDir + "/inflight")) {
    std::istringstream in(*inflight);
    std::uint64_t reads = 0, writes = 0;
    if (in >> reads >> writes) inFlight = reads + writes;
  }
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t fileTime = kFileTimeOfUnixEpoch + static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
  return MakeDiskPerformance(*stat, inFlight, MonotonicMs(CLOCK_BOOTTIME), fileTime, deviceNumber);
}

}  // namespace platform::linux_backend
