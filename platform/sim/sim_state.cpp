/*
 * Holds the changing side of a simulated machine on top of its constant description. A disk read
 * goes through two steps: PlanDiskRead decides the outcome, advances the clock and updates the
 * counters under the mutex, then ExecuteRead does the file access without it. The plan carries a
 * bare descriptor owned by SimState, so the state must outlive the read. Lookups of bitmaps and
 * extents prefer what moves have stored and otherwise fall back to the description.
 */
#include "platform/sim/sim_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/sim/json_reader.h"
#include "platform/sim/volume_bitmap.h"

namespace platform::sim {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The largest latency among the ranges that [first, last] touches; `fallback` when none.
std::uint32_t LatencyOf(const DiskSpec& disk, std::int64_t first, std::int64_t last) {
  const auto& ranges = disk.latency;
  // Finds the first range starting after `last`, then walks back over those that still reach
  // `first`. With 0-99 at 5 ms and 100-199 at 20 ms, a read of 96-103 costs 20 ms. The default
  // applies only when no range is touched, even if it is larger.
  auto it = std::upper_bound(ranges.begin(), ranges.end(), last,
                             [](std::int64_t s, const LatencyRange& r) { return s < r.first; });
  std::optional<std::uint32_t> ms;
  while (it != ranges.begin()) {
    --it;
    if (it->last < first) break;  // ranges are sorted and disjoint
    ms = std::max(ms.value_or(0), it->ms);
  }
  return ms.value_or(disk.defaultLatencyMs);
}

// Checking one range is enough: the ranges must be sorted and disjoint, so those before the last
// candidate end even earlier.
bool TouchesBad(const DiskSpec& disk, std::int64_t first, std::int64_t last) {
  const auto& ranges = disk.badSectors;
  auto it = std::upper_bound(ranges.begin(), ranges.end(), last,
                             [](std::int64_t s, const SectorRange& r) { return s < r.first; });
  return it != ranges.begin() && std::prev(it)->last >= first;
}

}  // namespace

// Folds ASCII letters only, independent of the locale; other bytes, including separators, must
// match exactly.
bool SamePath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

SimState::SimState(MachineDescription d) : desc(std::move(d)) {
  clockMs = desc.startTick;
  disks.resize(desc.disks.size());
  volumes.resize(desc.volumes.size());
  for (std::size_t i = 0; i < desc.disks.size(); ++i) {
    const auto& declared = desc.disks[i];
    disks[i].present = declared.present;
    disks[i].smartEnabled = declared.ata && declared.ata->smartEnabled;
    if (!declared.image.empty()) {
      // Read-only, and never blocking on something that is not a file or a disk.
      const int fd = ::open(declared.image.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (fd < 0) {
        const std::string reason = std::strerror(errno);
        // The destructor does not run when the constructor throws, so the images opened so far are
        // closed here. The reason is copied first, because close may change errno.
        for (auto& r : disks)
          if (r.imageFd >= 0) ::close(r.imageFd);
        throw DescriptionProblem(declared.name + ".image", "cannot open \"" + Printable(declared.image.string()) + "\": " + reason);
      }
      disks[i].imageFd = fd;
    }
  }
  for (std::size_t i = 0; i < desc.volumes.size(); ++i) volumes[i].present = desc.volumes[i].present;
}

SimState::~SimState() {
  for (auto& d : disks)
    if (d.imageFd >= 0) ::close(d.imageFd);
}

void SimState::Record(const std::string& path, std::uint32_t code, std::span<const std::uint8_t> in,
                      std::size_t outSize) {
  // The limit bounds memory in long runs; the requests kept are the earliest ones.
  if (requests.size() >= desc.recordLimit) {
    ++droppedRequests;
    return;
  }
  requests.push_back({path, code, std::vector<std::uint8_t>(in.begin(), in.end()), static_cast<std::uint32_t>(outSize)});
}

std::optional<std::uint32_t> SimState::Failure(const std::vector<FailureRule>& rules, const std::string& request,
                                               std::optional<std::uint8_t> command,
                                               std::optional<std::uint8_t> features, const std::string* path) {
  for (const auto& rule : rules) {
    if (rule.request != request) continue;
    if (rule.command && rule.command != command) continue;
    if (rule.features && rule.features != features) continue;
    if (rule.path && (!path || !SamePath(*rule.path, *path))) continue;
    // Counts are keyed by the rule's address, which is stable because `desc` is const. A match
    // counts even when the rule does not fire, and the search then goes on to later rules. With
    // after 2 and times 1, the third match fails and the first, second and fourth pass.
    const std::uint64_t n = ++ruleMatches[&rule];
    if (n <= rule.after) continue;
    if (rule.times && n > rule.after + *rule.times) continue;
    return rule.error;
  }
  return std::nullopt;
}

std::uint8_t SimState::CurrentBitmapByte(std::size_t volume, std::int64_t index) const {
  const auto& now = volumes[volume].bitmap;
  if (now.empty()) return BitmapByte(desc.volumes[volume], index);
  return index >= 0 && static_cast<std::uint64_t>(index) < now.size() ? now[static_cast<std::size_t>(index)] : 0;
}

// The reference points into the description or the runtime map, so use it only while the mutex is
// held: a later move replaces the stored list.
const std::vector<FileExtent>& SimState::CurrentExtents(std::size_t volume, std::size_t declared) const {
  const auto& moved = volumes[volume].extents;
  const auto it = moved.find(declared);
  return it != moved.end() ? it->second : desc.volumes[volume].files[declared].extents;
}

bool SimState::VolumePresent(std::size_t volume) const {
  const auto& declared = desc.volumes[volume];
  if (declared.disk) return DiskPresent(*declared.disk) && volumes[volume].present;
  return volumes[volume].present;
}

// Absent volumes are skipped, so a letter can pass to another volume that declares it; the first
// present one wins.
std::optional<std::size_t> SimState::VolumeByLetter(char letter) const {
  letter = static_cast<char>(letter >= 'a' && letter <= 'z' ? letter - 32 : letter);
  for (std::size_t i = 0; i < desc.volumes.size(); ++i)
    if (desc.volumes[i].letter == letter && VolumePresent(i)) return i;
  return std::nullopt;
}

// An explicit partitionInfo wins over the entry with the same number in the disk's layout.
std::optional<PartitionSpec> SimState::VolumePartition(std::size_t volume) const {
  const auto& v = desc.volumes[volume];
  if (v.partitionInfo) return v.partitionInfo;
  if (!v.disk || !desc.disks[*v.disk].layout) return std::nullopt;
  for (const auto& p : desc.disks[*v.disk].layout->partitions)
    if (p.partitionNumber == v.partitionNumber) return p;
  return std::nullopt;
}

// The order of the checks decides what a failed read costs. Reads refused before the counter leave
// no trace in it, scripted failures count towards vanishing but take no time, and bad sectors cost
// time and a readCount but deliver no bytes.
ReadPlan SimState::PlanDiskRead(std::size_t disk, std::int64_t offset, std::size_t size) {
  const auto& declared = desc.disks[disk];
  auto& rt = disks[disk];
  ReadPlan plan;
  if (!DiskPresent(disk)) {
    plan.error = ERROR_DEVICE_NOT_CONNECTED;
    return plan;
  }
  if (!declared.mediumPresent) {
    plan.error = ERROR_NOT_READY;
    return plan;
  }
  if (offset < 0 || offset % 512 != 0 || size % 512 != 0) {
    plan.error = ERROR_INVALID_PARAMETER;  // device reads are whole sectors at sector offsets
    return plan;
  }
  // With a limit of 3, three reads get through and the fourth makes the disk vanish. It stays gone
  // until SetDiskPresent brings it back.
  if (declared.vanishAfterReads && rt.reads >= *declared.vanishAfterReads) {
    rt.vanished = true;
    plan.error = ERROR_DEVICE_NOT_CONNECTED;
    return plan;
  }
  ++rt.reads;
  if (auto e = Failure(declared.failures, "ReadFile")) {
    plan.error = *e;
    return plan;
  }
  const std::int64_t first = offset / 512;
  const std::int64_t wanted = static_cast<std::int64_t>(size / 512);
  // Reads are cut at the end of the disk: 8 sectors from sector 998 of 1000 deliver 2, or 1024
  // bytes. A start past the end succeeds with 0 bytes but is still charged latency, as if for one
  // sector.
  const std::int64_t count = first >= declared.sizeSectors ? 0 : std::min(wanted, declared.sizeSectors - first);
  const std::int64_t last = first + std::max<std::int64_t>(count, 1) - 1;
  const std::uint32_t ms = LatencyOf(declared, first, last);
  clockMs += ms;
  rt.readTimeMs += ms;
  ++rt.readCount;
  if (count > 0 && TouchesBad(declared, first, first + count - 1)) {
    plan.error = ERROR_CRC;
    return plan;
  }
  rt.bytesRead += count * 512;
  plan.ok = true;
  plan.bytes = static_cast<std::uint32_t>(count * 512);
  plan.imageFd = rt.imageFd;
  return plan;
}

DiskPerformance SimState::NextPerformance(std::size_t disk, std::optional<std::size_t> volume) {
  DiskPerformance p{};
  const PerformanceSample* sample = nullptr;
  if (volume && !desc.volumes[*volume].performance.empty()) {
    const auto& list = desc.volumes[*volume].performance;
    auto& index = volumes[*volume].performanceIndex;
    // Once the script runs out, its last sample repeats. Volume samples, when there are any, take
    // the place of the disk's.
    sample = &list[std::min(index, list.size() - 1)];
    ++index;
  } else if (!desc.disks[disk].performance.empty()) {
    const auto& list = desc.disks[disk].performance;
    auto& index = disks[disk].performanceIndex;
    sample = &list[std::min(index, list.size() - 1)];
    ++index;
  }
  const auto& rt = disks[disk];
  const auto& declared = desc.disks[disk];
  const PerformanceSample none;
  const auto& s = sample ? *sample : none;
  // Times here are in 100 ns units, so 1 ms is 10000.
  const std::int64_t clock100ns = static_cast<std::int64_t>(clockMs) * 10000;
  p.BytesRead = s.bytesRead.value_or(rt.bytesRead);
  p.BytesWritten = s.bytesWritten.value_or(0);
  p.ReadTime = s.readTime.value_or(rt.readTimeMs * 10000);
  p.WriteTime = s.writeTime.value_or(0);
  p.IdleTime = s.idleTime.value_or(std::max<std::int64_t>(0, clock100ns - rt.readTimeMs * 10000));
  p.ReadCount = s.readCount.value_or(rt.readCount);
  p.WriteCount = s.writeCount.value_or(0);
  std::uint32_t queue = s.queueDepth.value_or(0);
  auto& qi = disks[disk].queueIndex;
  // Scripted queue depths override the sample's until used up. The index belongs to the disk, so
  // queries through its volumes consume them too.
  if (qi < declared.queueDepths.size()) queue = declared.queueDepths[qi++];
  p.QueueDepth = queue;
  p.SplitCount = s.splitCount.value_or(0);
  p.QueryTime = clock100ns;
  p.StorageDeviceNumber = declared.deviceNumber;
  const char16_t name[8] = u"PartMgr";
  for (int i = 0; i < 8; ++i) p.StorageManagerName[i] = static_cast<std::uint16_t>(name[i]);
  return p;
}

// Arrival restarts the vanishAfterReads count, while the performance totals carry on. The watcher
// is not called here; the caller gets the change to pass on.
DeviceChange SimState::SetDiskPresent(std::size_t disk, bool present) {
  disks[disk].present = present;
  if (present) {
    disks[disk].vanished = false;
    disks[disk].reads = 0;
  }
  return {present ? DeviceChangeKind::Arrival : DeviceChangeKind::Removal, desc.disks[disk].path};
}

bool ExecuteRead(const ReadPlan& plan, std::int64_t offset, std::span<std::uint8_t> buffer, std::uint32_t& bytesRead,
                 ZeroFill zeroFill) {
  bytesRead = 0;
  if (!plan.ok) {
    SetLastError(plan.error);
    return false;
  }
  const std::size_t n = std::min<std::size_t>(plan.bytes, buffer.size());
  std::size_t done = 0;
  if (plan.imageFd >= 0) {
    while (done < n) {
      // pread leaves the file position alone, so threads can share the descriptor. It may return
      // less than asked, hence the loop.
      const ssize_t got = ::pread(plan.imageFd, buffer.data() + done, n - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        SetLastError(ERROR_READ_FAULT);
        return false;
      }
      if (got == 0) break;  // beyond the image: the rest of the disk reads as zeros
      done += static_cast<std::size_t>(got);
    }
  }
  if (zeroFill == ZeroFill::Yes) std::memset(buffer.data() + done, 0, n - done);
  // Counts the bytes beyond the image too, even when ZeroFill::No left them unwritten. After a
  // read error it stays 0.
  bytesRead = static_cast<std::uint32_t>(n);
  SetLastError(ERROR_SUCCESS);
  return true;
}

}  // namespace platform::sim
