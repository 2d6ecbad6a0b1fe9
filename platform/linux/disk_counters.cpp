/*
 * Turns the text of a block device's stat and inflight files into performance numbers. The reader
 * fetches the text through descriptors it keeps open, a parser turns it into integers, and for the
 * full record a conversion step rescales sectors and milliseconds to bytes and 100 ns units.
 * Parsing and conversion touch no file or clock, so the reader passes in the uptime and the
 * current time. A failed read or unparsable text gives nullopt, and a later query can try again.
 */
#include "platform/linux/disk_counters.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>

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

std::optional<BlockStat> ParseBlockStat(std::string_view text) {
  BlockStat s;
  std::uint64_t* const order[] = {&s.ReadIos,  &s.ReadMerges,  &s.ReadSectors,  &s.ReadTicksMs, &s.WriteIos,
                                  &s.WriteMerges, &s.WriteSectors, &s.WriteTicksMs, &s.InFlight,   &s.IoTicksMs};
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  // from_chars does not skip blanks, so they are stepped over first. These ten fields must parse
  // in this order: a missing, non-numeric or overflowing one rejects the whole text, while
  // anything after the tenth is ignored.
  for (std::uint64_t* field : order) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
    const auto [next, ec] = std::from_chars(p, end, *field);
    if (ec != std::errc() || next == p) return std::nullopt;
    p = next;
  }
  return s;
}

DiskPerformance MakeDiskPerformance(const BlockStat& stat, std::uint64_t inFlight, std::uint64_t uptimeMs,
                                    std::int64_t nowFileTime, std::uint32_t deviceNumber) {
  DiskPerformance p{};
  p.BytesRead = static_cast<std::int64_t>(stat.ReadSectors * 512);
  p.BytesWritten = static_cast<std::int64_t>(stat.WriteSectors * 512);
  p.ReadTime = static_cast<std::int64_t>(stat.ReadTicksMs * kTicksPerMs);
  p.WriteTime = static_cast<std::int64_t>(stat.WriteTicksMs * kTicksPerMs);
  // The subtraction is unsigned, so a busy time above the uptime would wrap to a huge idle time;
  // it gives 0 instead. With 5000 ms up and 1200 ms busy, the 3800 ms left become 38000000 units.
  p.IdleTime = static_cast<std::int64_t>((uptimeMs > stat.IoTicksMs ? uptimeMs - stat.IoTicksMs : 0) * kTicksPerMs);
  // Both request counts keep just their low 32 bits, so they wrap to 0 after 4294967295.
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

std::optional<std::uint64_t> ParseInFlight(std::string_view text) {
  std::uint64_t reads = 0, writes = 0;
  const char* p = text.data();
  const char* const end = text.data() + text.size();
  for (std::uint64_t* field : {&reads, &writes}) {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n')) ++p;
    const auto [next, ec] = std::from_chars(p, end, *field);
    if (ec != std::errc() || next == p) return std::nullopt;
    p = next;
  }
  // With each half bounded first, the 64-bit sum cannot overflow. It can still exceed 32 bits,
  // which InFlight() caps.
  if (reads > UINT32_MAX || writes > UINT32_MAX) return std::nullopt;  // no queue is that deep
  return reads + writes;
}

namespace {
// One re-read of a kept-open sysfs file; the text's length, or 0 (and the file closed, as
// the device may have gone: the next query opens afresh).
std::size_t ReadAgain(UniqueFd& fd, const std::string& path, std::span<char> text) {
  if (!fd.Valid()) fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return 0;
  const ssize_t n = ::pread(fd.Get(), text.data(), text.size(), 0);
  if (n <= 0) {
    fd.Reset();
    return 0;
  }
  return static_cast<std::size_t>(n);
}
}  // namespace

DiskCounterReader::DiskCounterReader(std::string sysDir, std::uint32_t deviceNumber)
    : statPath_(sysDir + "/stat"), inflightPath_(sysDir + "/inflight"), deviceNumber_(deviceNumber) {}

std::optional<std::uint32_t> DiskCounterReader::InFlight() {
  char text[64];
  const std::size_t n = ReadAgain(inflight_, inflightPath_, text);
  if (n == 0) return std::nullopt;
  const auto count = ParseInFlight(std::string_view(text, n));
  if (!count) return std::nullopt;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(*count, UINT32_MAX));
}

std::optional<DiskPerformance> DiskCounterReader::Read() {
  char text[512];
  const std::size_t n = ReadAgain(stat_, statPath_, text);
  if (n == 0) return std::nullopt;
  const auto stat = ParseBlockStat(std::string_view(text, n));
  if (!stat) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // One second is 10000000 units; the nanosecond part is rounded down, so 250 ns adds 2.
  const std::int64_t fileTime = kFileTimeOfUnixEpoch + static_cast<std::int64_t>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
  // The queue depth comes from the same stat text as the other counters, so the values belong
  // together and the inflight file is not read. CLOCK_BOOTTIME also counts time spent suspended.
  return MakeDiskPerformance(*stat, stat->InFlight, MonotonicMs(CLOCK_BOOTTIME), fileTime, deviceNumber_);
}

std::optional<DiskPerformance> ReadDiskPerformance(const std::string& sysDir, std::uint32_t deviceNumber) {
  return DiskCounterReader(sysDir, deviceNumber).Read();
}

}  // namespace platform::linux_backend
