#pragma once
// What tests and benchmarks share for real block devices: shell commands, temporary
// folders, disk images attached as loop devices, mounts. Everything made is undone in
// the destructors (mounts, loop devices, files), also when a test fails.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct CommandResult {
  int Status = -1;
  std::string Output;
};
// Runs a shell command line made by the test itself; stderr is folded into the output.
CommandResult Shell(const std::string& command);

// Why the loop-device tests cannot run here, or nullopt when they can.
std::optional<std::string> LoopDevicesUnavailable();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

struct LoopOptions {
  unsigned SectorSize = 512;
  bool AddPartitions = true;  // let partx add the partition nodes
  bool DirectIo = false;      // bypass the page cache of the image file
  bool ReadOnly = false;
};

// An image file attached to a free loop device, with its partitions added by partx.
class LoopDevice {
 public:
  // Attaches `image`; Node() is empty when that failed (Error() says why).
  explicit LoopDevice(const std::string& image, unsigned sectorSize = 512, bool addPartitions = true)
      : LoopDevice(image, LoopOptions{.SectorSize = sectorSize, .AddPartitions = addPartitions}) {}
  LoopDevice(const std::string& image, const LoopOptions& options);
  ~LoopDevice();
  LoopDevice(const LoopDevice&) = delete;
  LoopDevice& operator=(const LoopDevice&) = delete;

  [[nodiscard]] const std::string& Node() const { return node_; }  // "/dev/loop3"
  [[nodiscard]] std::string Name() const;                          // "loop3"
  [[nodiscard]] std::string PartitionNode(int n) const { return node_ + "p" + std::to_string(n); }
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  std::string node_;
  std::string error_;
};

class Mount {
 public:
  Mount(const std::string& source, const std::string& dir, const std::string& options = "",
        const std::string& type = "");
  ~Mount();
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  [[nodiscard]] bool Ok() const { return ok_; }

 private:
  std::string dir_;
  bool ok_ = false;
};

// Writes `bytes` into a file at `offset` (the file grows as needed).
void WriteAt(const std::string& file, std::uint64_t offset, const std::vector<std::uint8_t>& bytes);
// A recognisable pattern for sector `n`: every byte names the sector and its position.
std::vector<std::uint8_t> SectorPattern(std::uint64_t sector, std::size_t bytes = 512);

}  // namespace testsupport
