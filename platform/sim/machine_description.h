#pragma once
// The simulated machine as read from its JSON description (docs/machine-format.md):
// plain values, checked and completed by the parser, never changed afterwards. What
// changes while the machine runs (clock, presence, counters) lives in SimState.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/machine.h"

namespace platform::sim {

using Block512 = std::array<std::uint8_t, 512>;

// A request declared to fail. `request` is a control-code name (IOCTL_..., SMART_...,
// FSCTL_...) or one of the named services (CreateFile, ReadFile, GetVolumeInformation, ...).
struct FailureRule {
  std::string request;
  std::optional<std::string> path;        // top level only: the path a CreateFile names
  std::optional<std::uint8_t> command;    // ATA command register to match (SMART and IDE requests)
  std::optional<std::uint8_t> features;   // ATA features register to match
  std::uint32_t error = ERROR_GEN_FAILURE;
  std::uint64_t after = 0;                // let this many matching requests through first
  std::optional<std::uint64_t> times;     // then fail this many (all when absent)
};

struct SectorRange {  // inclusive
  std::int64_t first = 0;
  std::int64_t last = 0;
};

struct LatencyRange {
  std::int64_t first = 0;
  std::int64_t last = 0;
  std::uint32_t ms = 0;
};

struct GeometrySpec {
  std::int64_t cylinders = 0;
  std::uint32_t mediaType = MEDIA_FIXED;
  std::uint32_t heads = 0;
  std::uint32_t sectorsPerTrack = 0;
  std::uint32_t bytesPerSector = 512;
};

struct MediaTypesSpec {
  std::uint32_t deviceType = 7;  // FILE_DEVICE_DISK
  GeometrySpec geometry;
  std::uint32_t numberMediaSides = 1;
  std::uint32_t mediaCharacteristics = 0;
};

struct PartitionSpec {
  std::int64_t startingOffset = 0;
  std::int64_t partitionLength = 0;
  std::uint32_t hiddenSectors = 0;
  std::uint32_t partitionNumber = 0;
  std::uint8_t partitionType = 0;
  bool bootIndicator = false;
  bool recognizedPartition = true;
};

struct LayoutSpec {
  std::uint32_t signature = 0;
  std::vector<PartitionSpec> partitions;
};

struct InquirySpec {
  std::vector<std::uint8_t> data;  // the INQUIRY answer bytes
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
};

struct SmartVersionSpec {
  std::uint8_t version = 1;
  std::uint8_t revision = 1;
  std::uint8_t deviceMap = 1;
  std::uint32_t capabilities = 7;  // ATA ID, ATAPI ID, SMART commands
};

enum class SmartHealth { Healthy, ThresholdExceeded, NoAnswer };

struct AtaSpec {
  Block512 identify{};
  bool packetDevice = false;  // answers IDENTIFY PACKET DEVICE instead of IDENTIFY DEVICE
  SmartVersionSpec version;
  bool smartSupported = true;
  bool smartEnabled = true;
  Block512 smartData{};
  Block512 smartThresholds{};
  SmartHealth health = SmartHealth::Healthy;
  std::uint8_t powerMode = 0xFF;  // CHECK POWER MODE answer: active or idle
  std::map<std::uint8_t, Block512> logs;
};

struct PerformanceSample {
  std::optional<std::int64_t> bytesRead, bytesWritten, readTime, writeTime, idleTime;
  std::optional<std::uint32_t> readCount, writeCount, queueDepth, splitCount;
};

struct EjectAnswer {
  std::uint32_t result = CR_SUCCESS;
  std::uint32_t vetoType = 0;
  std::string vetoName;
  std::vector<std::string> holders;
  std::vector<std::string> unmounted;     // what a refused request had unmounted before it stopped
  std::vector<std::string> stillMounted;
};

struct DeviceNodeSpec {
  std::uint32_t devInst = 0;
  std::uint32_t parent = 0;  // 0: the root of the tree
  std::uint32_t status = 0x0000180A;  // DN_DRIVER_LOADED | DN_STARTED | DN_DISABLEABLE | DN_NT_ENUMERATOR
  std::uint32_t problem = 0;
  std::vector<EjectAnswer> eject;  // one per request; the last repeats; empty: always succeeds
};

struct DiskSpec {
  std::string name;  // for events and messages: "disks[0]"
  InterfaceClass interfaceClass = InterfaceClass::Disk;
  std::string path;
  std::uint32_t devInst = 0;
  std::uint32_t parentDevInst = 0;  // a node of `devices`, or 0 (the root)
  std::uint32_t deviceNumber = 0;
  bool present = true;
  bool mediumPresent = true;
  std::int64_t sizeSectors = 0;
  std::filesystem::path image;  // empty: reads return zeros
  std::optional<GeometrySpec> geometry;
  std::optional<MediaTypesSpec> mediaTypes;
  std::optional<LayoutSpec> layout;
  std::optional<InquirySpec> inquiry;
  std::optional<AtaSpec> ata;
  std::vector<SectorRange> badSectors;       // sorted, merged
  std::uint32_t defaultLatencyMs = 0;
  std::vector<LatencyRange> latency;         // sorted by first, not overlapping
  std::vector<std::uint32_t> queueDepths;    // answers of successive performance queries, then 0
  std::vector<PerformanceSample> performance;
  std::optional<std::uint64_t> vanishAfterReads;
  std::vector<FailureRule> failures;
};

struct ClusterRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

struct NtfsSpec {
  std::int64_t mftStartLcn = 0;
  std::int64_t mft2StartLcn = 0;
  std::int64_t mftZoneStart = 0;
  std::int64_t mftZoneEnd = 0;
  std::int64_t mftValidDataLength = 0;
  std::uint32_t bytesPerFileRecordSegment = 1024;
};

struct FileExtent {
  std::int64_t nextVcn = 0;
  std::int64_t lcn = -1;  // -1: not allocated (sparse)
};

// A file or directory declared inside a volume (for listings and file extents).
struct DeclaredFile {
  std::string path;  // "\dir\file", as written in the description
  bool directory = false;
  std::uint64_t size = 0;
  std::uint32_t attributes = 0;
  std::int64_t lastWriteTime = 0;
  std::vector<FileExtent> extents;
  std::uint32_t listError = 0;  // not 0: the entry is listed but cannot be examined (this error)
};

struct VolumeSpec {
  std::string name;  // "volumes[0]"
  char letter = 'C';
  std::optional<std::size_t> disk;  // index into disks
  std::uint32_t partitionNumber = 0;
  std::optional<PartitionSpec> partitionInfo;  // overrides the disk's entry
  std::uint32_t driveType = DRIVE_FIXED;
  bool present = true;  // without a disk; with one, the disk's presence decides
  bool ready = true;
  bool mounted = true;
  std::string label;
  std::uint32_t serial = 0;
  std::string fileSystem;
  std::uint32_t fileSystemFlags = 0;
  std::uint32_t maxComponentLength = 255;
  std::optional<std::uint64_t> totalBytes;
  std::optional<std::uint64_t> freeBytes;
  std::int32_t iconIndex = 0;
  std::filesystem::path hostDirectory;  // empty: no host files
  std::uint32_t bytesPerCluster = 4096;
  std::int64_t totalClusters = 0;       // 0: from the partition length
  std::vector<std::uint8_t> bitmapBytes;   // explicit bits from cluster 0
  std::vector<ClusterRange> usedClusters;  // sorted, merged
  std::optional<NtfsSpec> ntfs;
  bool allowMoves = false;  // FSCTL_MOVE_FILE changes this volume's bitmap and file extents
  std::vector<DeclaredFile> files;
  std::vector<PerformanceSample> performance;  // empty: the disk's counters
  std::vector<FailureRule> failures;
  // The command its file system's own defragmenter would run (DefragmenterCommand); empty: none.
  std::vector<std::string> defragmenter;
};

enum class EventTarget { Disk, Volume };
struct EventSpec {
  DeviceChangeKind kind = DeviceChangeKind::Arrival;
  EventTarget target = EventTarget::Disk;
  std::size_t index = 0;
};

struct MachineDescription {
  std::string windowsDirectory = "C:\\WINDOWS";
  std::string systemDirectory = "C:\\WINDOWS\\system32";
  std::uint64_t startTick = 0;
  std::vector<std::string> missingFacilities;
  std::vector<DiskSpec> disks;
  std::vector<VolumeSpec> volumes;
  std::vector<DeviceNodeSpec> devices;
  std::vector<EventSpec> events;
  std::vector<FailureRule> failures;
  std::size_t recordLimit = 100000;
};

}  // namespace platform::sim
