// The file scan on a real block device with a real bad sector: an ext4 image with files is
// put on a partition, the sector under one file is chosen from the file system's own block
// list, and tests/tools/badsector_fs serves the disk failing exactly that sector. Needs root,
// /dev/fuse, loop devices, e2fsprogs and sfdisk.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "app/cli/files_scan.h"
#include "platform/backend.h"
#include "platform/layouts.h"
#include "search/file_scan.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

namespace search {
namespace {

using testsupport::Shell;

constexpr std::int64_t kPartitionSector = 2048;
constexpr const char* kBadSectorFs = DRVPROBE_BINARY_DIR "/tests/badsector_fs";

std::optional<std::string> Unavailable() {
  if (::geteuid() != 0) return "needs root for loop devices and mounts";
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  if (::access(kBadSectorFs, X_OK) != 0) return "badsector_fs was not built (libfuse3-dev)";
  if (auto why = testsupport::LoopDevicesUnavailable()) return why;
  if (Shell("command -v mkfs.ext4 && command -v debugfs && command -v sfdisk").Status != 0)
    return "e2fsprogs or sfdisk missing";
  return std::nullopt;
}

// The disk image served by badsector_fs with `bad` failing, attached read-only with direct
// I/O, its partition mounted read-only.
class ServedDisk {
 public:
  ServedDisk(const std::string& image, std::int64_t bad, const std::string& mountDir) {
    served_ = dir_.Path() + "/served";
    std::filesystem::create_directories(served_);
    server_ = ::fork();
    if (server_ == 0) {
      const std::string sector = std::to_string(bad);
      ::execl(kBadSectorFs, kBadSectorFs, served_.c_str(), "--image", image.c_str(), "--bad", sector.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const std::string file = served_ + "/disk.img";
    for (int i = 0; i < 100 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!std::filesystem::exists(file)) {
      why_ = "the FUSE server did not mount";
      return;
    }
    loop_ = std::make_unique<testsupport::LoopDevice>(
        file, testsupport::LoopOptions{.AddPartitions = true, .DirectIo = true, .ReadOnly = true});
    if (loop_->Node().empty()) {
      why_ = "losetup failed: " + loop_->Error();
      return;
    }
    mount_ = std::make_unique<testsupport::Mount>(loop_->PartitionNode(1), mountDir, "ro,noload", "ext4");
    if (!mount_->Ok()) why_ = "the ext4 partition did not mount";
  }
  ~ServedDisk() {
    mount_.reset();
    loop_.reset();
    for (int i = 0; i < 20; ++i) {  // busy for a moment after the detach
      if (Shell("fusermount3 -u " + served_).Status == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (server_ > 0) {
      ::kill(server_, SIGTERM);
      ::waitpid(server_, nullptr, 0);
    }
  }
  ServedDisk(const ServedDisk&) = delete;
  ServedDisk& operator=(const ServedDisk&) = delete;
  [[nodiscard]] const std::string& Why() const { return why_; }

 private:
  testsupport::TempDir dir_;
  std::string served_;
  pid_t server_ = -1;
  std::unique_ptr<testsupport::LoopDevice> loop_;
  std::unique_ptr<testsupport::Mount> mount_;
  std::string why_;
};

// The letter the Linux backend gives the mounted partition.
std::optional<char> LetterOf(platform::Machine& machine, const std::string& marker) {
  const std::uint32_t mask = machine.GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('A' + i);
    if ((mask & (1u << i)) == 0) continue;
    const auto entries = machine.ListDirectory(platform::RootOf(letter));
    if (!entries) continue;
    for (const auto& e : *entries)
      if (e.FileName == marker) return letter;
  }
  return std::nullopt;
}

TEST(RealFileScan, TheFileOverABadSectorIsNamedWithThatSector) {
  if (auto why = Unavailable()) GTEST_SKIP() << *why;
  testsupport::TempDir dir;
  const std::string content = dir.Path() + "/content", fsImage = dir.Path() + "/fs.img", disk = dir.Path() + "/disk.img";
  std::filesystem::create_directories(content);
  {
    std::ofstream target(content + "/target.bin", std::ios::binary);
    for (int i = 0; i < 64 * 1024; ++i) target.write(reinterpret_cast<const char*>(&i), sizeof i);  // 256 KiB
    std::ofstream other(content + "/other.bin", std::ios::binary);
    for (int i = 0; i < 32 * 1024; ++i) other.write(reinterpret_cast<const char*>(&i), sizeof i);
    std::ofstream(content + "/filescan-marker.txt") << "this volume is the file scan test's";
  }
  ASSERT_EQ(Shell("mkfs.ext4 -q -F -b 4096 -O ^inline_data -d " + content + " " + fsImage + " 30M").Status, 0);
  // The sector under the fifth block of target.bin, from the file system's own block list.
  const auto blocks = Shell("debugfs -R 'blocks /target.bin' " + fsImage + " 2>/dev/null");
  ASSERT_EQ(blocks.Status, 0) << blocks.Output;
  std::istringstream list(blocks.Output);
  std::vector<std::int64_t> numbers;
  for (std::string word; list >> word;)  // the tool's banner comes first: block numbers are plain digits
    if (word.find_first_not_of("0123456789") == std::string::npos) numbers.push_back(std::stoll(word));
  ASSERT_GE(numbers.size(), 64u) << blocks.Output;
  const std::int64_t bad = kPartitionSector + numbers[4] * 8 + 3;

  ASSERT_EQ(Shell("truncate -s 40M " + disk + " && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q " + disk +
                  " && dd if=" + fsImage + " of=" + disk + " bs=1M seek=1 conv=notrunc status=none")
                .Status,
            0);
  const std::string mountDir = dir.Path() + "/mnt";
  std::filesystem::create_directories(mountDir);
  ServedDisk served(disk, bad, mountDir);
  if (!served.Why().empty()) DRVPROBE_SETUP_FAILED(served.Why());

  auto machine = platform::MakeLinuxMachine();
  if (!machine) GTEST_SKIP() << "the Linux backend is not built";
  const auto letter = LetterOf(*machine, "filescan-marker.txt");
  ASSERT_TRUE(letter) << "the mounted partition has no letter";
  const std::string root(1, *letter);
  const std::vector<std::string> files = {root + ":\\target.bin", root + ":\\other.bin", root + ":\\filescan-marker.txt"};

  FileScanState state;
  class Quiet : public FileScanObserver {
    void FileStarted(std::size_t, const std::string&) override {}
    void Progress(std::int64_t, std::int64_t) override {}
    void BadSectorFound(std::int64_t, std::size_t, const std::string&) override {}
    void FileFinished(const FileScanOutcome&) override {}
    void CountsChanged(const FileScanCounts&) override {}
    void Log(const std::string&) override {}
    void Notify(FileScanEnding, const std::string&) override {}
  } quiet;
  const FileScanEnding ending = RunFileScan(*machine, *letter, files, state, quiet);
  if (ending == FileScanEnding::VolumeUnknown)
    DRVPROBE_SETUP_FAILED("the Linux backend does not place this volume's clusters yet: " << state.Notice);
  ASSERT_EQ(ending, FileScanEnding::Completed) << state.Notice;
  ASSERT_EQ(state.Outcomes.size(), files.size());
  if (state.Outcomes[0].Reason == NotCheckedReason::NoExtentMap)
    DRVPROBE_SETUP_FAILED("the Linux backend answers no retrieval pointers (FIEMAP) yet");
  EXPECT_EQ(state.Volume.PartitionSector, kPartitionSector);
  EXPECT_EQ(state.Outcomes[0].Result, FileScanResult::HasBadSectors);
  EXPECT_EQ(state.Outcomes[0].BadSectors, std::vector<std::int64_t>{bad});
  EXPECT_EQ(state.Outcomes[0].Sectors, 512);
  EXPECT_EQ(state.Outcomes[1].Result, FileScanResult::Clean);
  EXPECT_EQ(state.Outcomes[2].Result, FileScanResult::Clean);

  std::ostringstream out, err;
  EXPECT_EQ(cli::RunFileScan(*machine, *letter, files, false, out, err), 1) << err.str();
  EXPECT_NE(out.str().find(files[0] + ": BAD SECTORS " + std::to_string(bad) + "\n"), std::string::npos) << out.str();
  std::ostringstream owners;
  ASSERT_EQ(cli::RunOnSectors(*machine, *letter, files, {static_cast<std::uint64_t>(bad)}, false, owners, err), 0)
      << err.str();
  EXPECT_EQ(owners.str(), "LBA " + std::to_string(bad) + " → " + files[0] + "\n");
}

}  // namespace
}  // namespace search
