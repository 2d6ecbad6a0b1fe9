// The file scan on a real btrfs volume whose data was moved by a full balance: FIEMAP then
// reports btrfs addresses far from where the bytes lie. The file's content is found on the
// raw disk by its own bytes (after a trim, so that only live copies remain), and the scan
// and the sector lookup must name those sectors: one copy with single data, both with DUP.
// A volume on two devices leaves its files not checked. Needs root, loop devices, sfdisk,
// btrfs-progs and a kernel that mounts btrfs.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>

#include "app/cli/files_scan.h"
#include "platform/backend.h"
#include "search/file_scan.h"
#include "tests/support/setup_rule.h"
#include "tests/support/test_support.h"

namespace search {
namespace {

using testsupport::Shell;

constexpr std::int64_t kPartitionSector = 2048;
constexpr std::size_t kFileBytes = 1 << 20;

std::optional<std::string> Unavailable() {
  if (::geteuid() != 0) return "needs root for loop devices and mounts";
  if (auto why = testsupport::LoopDevicesUnavailable()) return why;
  if (Shell("command -v mkfs.btrfs && command -v btrfs && command -v sfdisk && command -v fstrim").Status != 0)
    return "btrfs-progs, sfdisk or fstrim missing";
  if (Shell("grep -qw btrfs /proc/filesystems").Status != 0) return "this kernel does not mount btrfs";
  return std::nullopt;
}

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

// Every 4 KiB block of the disk that starts with `head`, as an LBA.
std::vector<std::int64_t> BlocksStartingWith(const std::string& disk, const std::string& head) {
  std::vector<std::int64_t> found;
  std::ifstream in(disk, std::ios::binary);
  std::vector<char> block(4096);
  for (std::int64_t at = 0; in.read(block.data(), static_cast<std::streamsize>(block.size())); at += 4096)
    if (std::equal(head.begin(), head.end(), block.begin())) found.push_back(at / 512);
  return found;
}

class Quiet : public FileScanObserver {
  void FileStarted(std::size_t, const std::string&) override {}
  void Progress(std::int64_t, std::int64_t) override {}
  void BadSectorFound(std::int64_t, std::size_t, const std::string&) override {}
  void FileFinished(const FileScanOutcome&) override {}
  void CountsChanged(const FileScanCounts&) override {}
  void Log(const std::string&) override {}
  void Notify(FileScanEnding, const std::string&) override {}
};

// Ranges in ascending order, touching ones joined: the copies of several extents alternate.
std::vector<SectorRange> Joined(std::vector<SectorRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.First < b.First; });
  std::vector<SectorRange> out;
  for (const auto& r : ranges) {
    if (!out.empty() && out.back().End() == r.First) {
      out.back().Count += r.Count;
      continue;
    }
    out.push_back(r);
  }
  return out;
}

class BtrfsAfterBalance : public ::testing::TestWithParam<std::pair<const char*, std::size_t>> {};

TEST_P(BtrfsAfterBalance, TheScanNamesTheSectorsWhereTheContentLies) {
  if (auto why = Unavailable()) DRVPROBE_SETUP_FAILED(*why);
  const auto [profile, copies] = GetParam();
  testsupport::TempDir dir;
  const std::string disk = dir.Path() + "/disk.img", mountDir = dir.Path() + "/mnt";
  std::filesystem::create_directories(mountDir);
  ASSERT_EQ(Shell("truncate -s 400M " + disk + " && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q " + disk)
                .Status,
            0);
  testsupport::LoopDevice loop(disk);
  if (loop.Node().empty()) DRVPROBE_SETUP_FAILED("losetup failed: " << loop.Error());
  const std::string part = loop.PartitionNode(1);
  const auto made = Shell(std::string("mkfs.btrfs -q -f -d ") + profile + " -m dup " + part);
  if (made.Status != 0) DRVPROBE_SETUP_FAILED("mkfs.btrfs failed: " << made.Output);
  auto mount = std::make_unique<testsupport::Mount>(part, mountDir, "", "btrfs");
  if (!mount->Ok()) DRVPROBE_SETUP_FAILED("the btrfs volume did not mount");

  // Lines that name this run and their own number: no other bytes on the disk look like them.
  const std::string token = "DRVPROBE-BTRFS-" + std::to_string(std::random_device{}()) + "-";
  {
    std::ofstream(mountDir + "/btrfs-marker.txt") << "this volume is the btrfs scan test's";
    std::ofstream file(mountDir + "/known.bin", std::ios::binary);
    for (std::size_t i = 0; i < kFileBytes / 64; ++i) {
      std::string line = token + std::to_string(i);
      line.resize(63, '.');
      file << line << '\n';
    }
  }
  const auto moved = Shell("sync && btrfs balance start --full-balance " + mountDir + " && sync && fstrim " + mountDir);
  ASSERT_EQ(moved.Status, 0) << moved.Output;
  // The live copies' first blocks (the trim dropped the ones the balance left behind).
  const std::vector<std::int64_t> starts = BlocksStartingWith(loop.Node(), token + "0.");
  ASSERT_EQ(starts.size(), copies) << "copies of the file's first block on the disk";

  auto machine = platform::MakeLinuxMachine();
  ASSERT_TRUE(machine) << "the Linux backend could not be made";
  const auto letter = LetterOf(*machine, "btrfs-marker.txt");
  ASSERT_TRUE(letter) << "the btrfs volume has no letter";
  const std::vector<std::string> files = {std::string(1, *letter) + ":\\known.bin"};

  // Sector lookup: the first and the last sector of every copy name the file.
  std::vector<std::uint64_t> asked;
  for (const std::int64_t s : starts) {
    asked.push_back(static_cast<std::uint64_t>(s));
    asked.push_back(static_cast<std::uint64_t>(s + kFileBytes / 512 - 1));
  }
  std::ostringstream owners, err;
  ASSERT_EQ(cli::RunOnSectors(*machine, *letter, files, asked, false, owners, err), 0) << err.str();
  std::string expected;
  std::vector<std::uint64_t> sorted = asked;
  std::sort(sorted.begin(), sorted.end());
  for (const auto s : sorted) expected += "LBA " + std::to_string(s) + " → " + files[0] + "\n";
  EXPECT_EQ(owners.str(), expected);

  // The scan reads exactly those sectors and finds them good.
  FileScanState state;
  Quiet quiet;
  ASSERT_EQ(RunFileScan(*machine, *letter, files, state, quiet), FileScanEnding::Completed) << state.Notice;
  ASSERT_EQ(state.Outcomes.size(), 1u);
  EXPECT_EQ(state.Outcomes[0].Result, FileScanResult::Clean) << ReasonText(state.Outcomes[0].Reason);
  EXPECT_EQ(state.Outcomes[0].Sectors, static_cast<std::int64_t>(copies * kFileBytes / 512));
  const FileMap map = MapFile(*machine, state.Volume, ScanFilesOf(files)[0]);
  std::vector<SectorRange> wanted;
  for (const std::int64_t s : starts) wanted.push_back({s, static_cast<std::int64_t>(kFileBytes / 512)});
  EXPECT_EQ(Joined(map.Ranges), wanted);
  EXPECT_EQ(state.Volume.PartitionSector, kPartitionSector);
}

INSTANTIATE_TEST_SUITE_P(Profiles, BtrfsAfterBalance,
                         ::testing::Values(std::make_pair("single", std::size_t{1}), std::make_pair("dup", std::size_t{2})),
                         [](const auto& info) { return std::string(info.param.first); });

TEST(BtrfsOnTwoDevices, FilesAreNotChecked) {
  if (auto why = Unavailable()) DRVPROBE_SETUP_FAILED(*why);
  testsupport::TempDir dir;
  const std::string a = dir.Path() + "/a.img", b = dir.Path() + "/b.img", mountDir = dir.Path() + "/mnt";
  std::filesystem::create_directories(mountDir);
  ASSERT_EQ(Shell("truncate -s 300M " + a + " " + b).Status, 0);
  testsupport::LoopDevice first(a, 512, false), second(b, 512, false);
  if (first.Node().empty() || second.Node().empty()) DRVPROBE_SETUP_FAILED("losetup failed");
  const auto made = Shell("mkfs.btrfs -q -f -d single -m raid1 " + first.Node() + " " + second.Node());
  if (made.Status != 0) DRVPROBE_SETUP_FAILED("mkfs.btrfs failed: " << made.Output);
  auto mount = std::make_unique<testsupport::Mount>(first.Node(), mountDir, "", "btrfs");
  if (!mount->Ok()) DRVPROBE_SETUP_FAILED("the two-device btrfs volume did not mount");
  {
    std::ofstream(mountDir + "/btrfs-two-marker.txt") << "this volume is the two-device test's";
    std::ofstream file(mountDir + "/data.bin", std::ios::binary);
    file << std::string(256 * 1024, 'x');
  }
  ASSERT_EQ(Shell("sync").Status, 0);
  auto machine = platform::MakeLinuxMachine();
  ASSERT_TRUE(machine) << "the Linux backend could not be made";
  const auto letter = LetterOf(*machine, "btrfs-two-marker.txt");
  ASSERT_TRUE(letter) << "the btrfs volume has no letter";
  FileScanState state;
  Quiet quiet;
  ASSERT_EQ(RunFileScan(*machine, *letter, {std::string(1, *letter) + ":\\data.bin"}, state, quiet),
            FileScanEnding::Completed)
      << state.Notice;
  ASSERT_EQ(state.Outcomes.size(), 1u);
  EXPECT_EQ(state.Outcomes[0].Result, FileScanResult::NotChecked);
  EXPECT_EQ(state.Outcomes[0].Reason, NotCheckedReason::SeveralDevices);
  EXPECT_EQ(state.BytesTotal.load(), 0) << "nothing of such a volume is read";
}

}  // namespace
}  // namespace search
