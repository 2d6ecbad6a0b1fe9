#pragma once
// What a simulated machine keeps while it runs, shared by the machine and its open
// handles and guarded by one mutex: the virtual clock, which devices are present, the
// per-disk counters and scripts, failure rule counts and the request records.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/sim/machine_description.h"
#include "platform/sim/sim_machine.h"

namespace platform::sim {

struct DiskRuntime {
  bool present = true;
  bool vanished = false;
  bool smartEnabled = true;
  std::uint64_t reads = 0;
  std::size_t queueIndex = 0;
  std::size_t performanceIndex = 0;
  std::int64_t bytesRead = 0;
  std::uint32_t readCount = 0;
  std::int64_t readTimeMs = 0;
  int imageFd = -1;  // owned by SimState
};

struct VolumeRuntime {
  bool present = true;
  std::size_t performanceIndex = 0;
  // After the first move: the whole bitmap as it is now (empty until then: the description's).
  std::vector<std::uint8_t> bitmap;
  // Extents of declared files that moves have changed, by index into the volume's files.
  std::map<std::size_t, std::vector<FileExtent>> extents;
};

// An open file handle of a volume, by the number its requests carry.
struct OpenFileEntry {
  std::size_t volume = 0;
  std::optional<std::size_t> declared;  // index into the volume's files
};

// What a ReadFile of disk bytes must do, decided under the lock, carried out outside it.
struct ReadPlan {
  bool ok = false;
  std::uint32_t error = 0;
  std::uint32_t bytes = 0;   // bytes to deliver (zeros beyond the image)
  int imageFd = -1;
};

struct SimState {
  explicit SimState(MachineDescription d);
  ~SimState();
  SimState(const SimState&) = delete;
  SimState& operator=(const SimState&) = delete;

  mutable std::mutex mutex;
  const MachineDescription desc;
  std::uint64_t clockMs = 0;
  std::uint64_t pendingMicroseconds = 0;  // pauses not yet a whole millisecond
  std::vector<DiskRuntime> disks;
  std::vector<VolumeRuntime> volumes;
  std::map<std::uint64_t, OpenFileEntry> openFiles;
  std::uint64_t nextFileId = 0x1000;
  std::map<const FailureRule*, std::uint64_t> ruleMatches;
  std::map<std::uint32_t, std::size_t> ejectAnswers;  // devInst -> answers used
  std::vector<RecordedRequest> requests;
  std::uint64_t droppedRequests = 0;
  std::vector<std::string> shellOpens;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> beeps;
  std::vector<RecordedEject> ejects;
  std::size_t nextEvent = 0;
  std::function<void(const DeviceChange&)> watcher;

  // All of the following expect the mutex to be held.
  void Record(const std::string& path, std::uint32_t code, std::span<const std::uint8_t> in, std::size_t outSize);
  // The error of the first rule in `rules` that matches, counting the match.
  [[nodiscard]] std::optional<std::uint32_t> Failure(const std::vector<FailureRule>& rules, const std::string& request,
                                                     std::optional<std::uint8_t> command = std::nullopt,
                                                     std::optional<std::uint8_t> features = std::nullopt,
                                                     const std::string* path = nullptr);
  [[nodiscard]] bool DiskPresent(std::size_t disk) const { return disks[disk].present && !disks[disk].vanished; }
  [[nodiscard]] bool VolumePresent(std::size_t volume) const;
  [[nodiscard]] std::optional<std::size_t> VolumeByLetter(char letter) const;  // present volumes only
  [[nodiscard]] std::optional<PartitionSpec> VolumePartition(std::size_t volume) const;
  // Plans a read of `size` bytes at byte `offset` of a disk: checks, latency, counters.
  [[nodiscard]] ReadPlan PlanDiskRead(std::size_t disk, std::int64_t offset, std::size_t size);
  // Byte `index` of a volume's bitmap as it is now.
  [[nodiscard]] std::uint8_t CurrentBitmapByte(std::size_t volume, std::int64_t index) const;
  // A declared file's extents as they are now.
  [[nodiscard]] const std::vector<FileExtent>& CurrentExtents(std::size_t volume, std::size_t declared) const;
  [[nodiscard]] DiskPerformance NextPerformance(std::size_t disk, std::optional<std::size_t> volume);
  // Marks a disk (and so its volumes) present or absent; returns the change to announce.
  DeviceChange SetDiskPresent(std::size_t disk, bool present);
};

// Carries out a read plan into `buffer` (outside the lock). Bytes beyond the disk's image
// read as zeros; a reader whose buffer nobody looks at skips writing them.
enum class ZeroFill : bool { No, Yes };
[[nodiscard]] bool ExecuteRead(const ReadPlan& plan, std::int64_t offset, std::span<std::uint8_t> buffer,
                               std::uint32_t& bytesRead, ZeroFill zeroFill = ZeroFill::Yes);

// Case-insensitive comparison of Windows paths.
[[nodiscard]] bool SamePath(const std::string& a, const std::string& b);

}  // namespace platform::sim
