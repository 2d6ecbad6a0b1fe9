// A real (emulated) ATA disk with a bad sector, in a QEMU guest: listing it, showing its
// information and its S.M.A.R.T. table must not read the bad sector. The guest kernel logs
// every failed read command; its count must not grow across any of the three commands.
//
// The kernel's own partition scan at boot already reads the first sectors, so the count is
// taken before and after each command, not from zero.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <sstream>
#include <string>

#include "tests/support/qemu_guest.h"
#include "tests/support/test_support.h"

namespace {

using testsupport::Shell;

constexpr const char* kCli = DRVPROBE_BINARY_DIR "/app/drvprobe-cli";
constexpr const char* kReader = DRVPROBE_BINARY_DIR "/app/drvprobe-fsreader";

enum class DiskKind { Blank, Partitioned };

struct GuestCase {
  DiskKind Disk;
  long long BadSector;
};

std::string Name(const GuestCase& c) {
  return std::string(c.Disk == DiskKind::Blank ? "Blank" : "Partitioned") + "BadLba" + std::to_string(c.BadSector);
}
void PrintTo(const GuestCase& c, std::ostream* os) { *os << Name(c); }

// Runs each command with the count of failed-read log lines before and after, and its
// exit status and time; then the listing's volume lines for the checks below.
constexpr const char* kGuestScript = R"(
failed() { dmesg | grep -c -e 'failed command: READ' -e 'I/O error'; }
uptime_s() { cut -d' ' -f1 /proc/uptime; }
measure() {
  b=$(failed); s=$(uptime_s); "$@" >/tmp/out 2>&1; rc=$?; e=$(uptime_s); a=$(failed)
  echo "MEASURED [$*] rc=$rc failed_before=$b failed_after=$a start=$s end=$e"
  [ $rc -ne 0 ] && sed 's/^/  | /' /tmp/out
}
measure drvprobe-cli list
measure drvprobe-cli info --drive 0
measure drvprobe-cli smart --drive 0
measure smartctl -A -H /dev/sda
drvprobe-cli list | grep -e '^    Partitions' -e '^    Letters'
drvprobe-cli info --drive 0 | grep -e ext4 -e 'no volume'
ls /sys/block/sda | grep -c '^sda[0-9]' | sed 's/^/KERNEL_PARTITIONS /'
)";

struct Measured {
  std::string Command;
  int ExitCode = -1;
  int FailedBefore = 0, FailedAfter = 0;
  double Seconds = 0;
};

std::vector<Measured> ParseMeasurements(const std::string& output) {
  static const std::regex line(
      R"(MEASURED \[(.*)\] rc=(\d+) failed_before=(\d+) failed_after=(\d+) start=([0-9.]+) end=([0-9.]+))");
  std::vector<Measured> out;
  std::istringstream in(output);
  std::string text;
  while (std::getline(in, text)) {
    std::smatch m;
    if (!std::regex_search(text, m, line)) continue;
    out.push_back({m[1], std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stod(m[6]) - std::stod(m[5])});
  }
  return out;
}

class ProbeReadsInGuest : public ::testing::TestWithParam<GuestCase> {
 protected:
  void SetUp() override {
    if (auto why = testsupport::QemuGuestUnavailable()) DRVPROBE_SKIP_UNLESS_CI(*why);
    if (::access(kCli, X_OK) != 0) DRVPROBE_SKIP_UNLESS_CI(std::string("drvprobe-cli was not built: ") + kCli);
  }

  // A 1 GiB disk with an MBR, one Linux partition from sector 2048 and ext4 on it: every
  // bad sector of the cases lies between the table and the partition.
  bool MakePartitionedImage(const std::string& image) {
    const auto made = Shell("truncate -s 1G '" + image + "' && printf 'label: dos\\nstart=2048, type=83\\n' | sfdisk -q '" +
                            image + "' && mkfs.ext4 -q -F -L GUESTDATA -E offset=1048576 '" + image + "' 1047552k");
    made_ = made.Output;
    return made.Status == 0;
  }

  testsupport::TempDir dir_;
  std::string made_;
};

TEST_P(ProbeReadsInGuest, ListInfoAndSmartReadNoBadSector) {
  const GuestCase c = GetParam();
  testsupport::QemuGuestOptions options;
  options.BadSectors = {c.BadSector};
  options.Files = {std::string(kCli) + ":/usr/bin/drvprobe-cli"};
  if (c.Disk == DiskKind::Partitioned) {
    options.Image = dir_.Path() + "/disk.img";
    if (!MakePartitionedImage(options.Image)) DRVPROBE_SKIP_UNLESS_CI("cannot make the partitioned image (sfdisk, mkfs.ext4): " + made_);
  }
  const auto run = testsupport::RunInQemuGuest(options, kGuestScript);
  ASSERT_TRUE(run.Finished()) << run.HarnessLog << run.Output;

  const auto measured = ParseMeasurements(run.Output);
  ASSERT_EQ(measured.size(), 4u) << run.Output;
  for (const auto& m : measured) {
    EXPECT_EQ(m.ExitCode, 0) << m.Command << "\n" << run.Output;
    EXPECT_EQ(m.FailedAfter, m.FailedBefore) << m.Command << " made the disk fail reads\n" << run.Output;
  }
  // Timing is for the report (bench/qemu_smart_time.sh measures the ratio); not asserted.
  RecordProperty("smart_seconds", std::to_string(measured[2].Seconds));
  RecordProperty("smartctl_seconds", std::to_string(measured[3].Seconds));

  if (c.Disk == DiskKind::Partitioned) {
    EXPECT_NE(run.Output.find("Partitions   [1][아니오]"), std::string::npos) << run.Output;  // the table was read
    // Where the kernel itself could read its table (its boot scan reads a whole 4 KiB page,
    // bad sector 2 included), the partition is a volume and its file system is shown.
    if (run.Output.find("KERNEL_PARTITIONS 1") != std::string::npos) {
      EXPECT_NE(run.Output.find("Letters      D"), std::string::npos) << run.Output;
      EXPECT_NE(run.Output.find("ext4"), std::string::npos) << run.Output;
    }
  }
}

// An ext4 partition whose bad sector lies in its inode table, mounted in the guest: listing,
// information, S.M.A.R.T., the monitor and the allocation map read none of it, send no FLUSH
// CACHE, and ask the drive for IDENTIFY at most once per command; S.M.A.R.T. and the
// monitor read no sector at all. The kernel's trace of
// issued ATA commands counts IDENTIFY and FLUSH where the guest kernel offers tracing.
constexpr const char* kInodeTableScript = R"SH(
load-fs-modules >/dev/null 2>&1
mount -t tracefs nodev /sys/kernel/tracing 2>/dev/null
echo 1 > /sys/kernel/tracing/events/libata/ata_qc_issue/enable 2>/dev/null && echo TRACING
failed() { dmesg | grep -c -e 'failed command: READ' -e 'I/O error'; }
issued() { n=$(grep -c -i -e "$1" /sys/kernel/tracing/trace 2>/dev/null); echo "${n:-0}"; }
measure() {
  b=$(failed); ib=$(issued 'ID_ATA\|cmd=0xec'); fb=$(issued 'FLUSH'); rb=$(issued 'cmd=ATA_CMD[A-Z_]*READ')
  "$@" >/tmp/out 2>&1; rc=$?
  a=$(failed); ia=$(issued 'ID_ATA\|cmd=0xec'); fa=$(issued 'FLUSH'); ra=$(issued 'cmd=ATA_CMD[A-Z_]*READ')
  echo "MEASURED [$*] rc=$rc failed_before=$b failed_after=$a identify=$((ia-ib)) flush=$((fa-fb)) reads=$((ra-rb))"
  [ $rc -ne 0 ] && sed 's/^/  | /' /tmp/out
}
mount -o ro /dev/sda1 /mnt && echo MOUNTED
measure drvprobe-cli list
measure drvprobe-cli info --drive 0
measure drvprobe-cli smart --drive 0
measure drvprobe-cli monitor --drive 0 --interval 50 --count 2
measure drvprobe-cli map --volume D
drvprobe-cli list | grep -e '^    Letters'
grep -m3 ata_qc_issue /sys/kernel/tracing/trace 2>/dev/null | sed 's/^/TRACE /'
)SH";

struct CommandCounts {
  std::string Command;
  int ExitCode = -1;
  int FailedReads = 0, Identify = 0, Flush = 0, Reads = 0;
};

TEST(ProbeReadsInGuestFileSystem, ABadSectorInTheInodeTableIsNeverRead) {
  if (auto why = testsupport::QemuGuestUnavailable()) DRVPROBE_SKIP_UNLESS_CI(*why);
  if (::access(kCli, X_OK) != 0) DRVPROBE_SKIP_UNLESS_CI(std::string("drvprobe-cli was not built: ") + kCli);
  testsupport::TempDir dir;
  const std::string image = dir.Path() + "/disk.img", fs = dir.Path() + "/fs.img";
  // 1 KiB blocks put group 0's inode table a few hundred KiB into the partition, where a
  // prober reading the first 512 KiB would reach it.
  const auto made = testsupport::Shell(
      "truncate -s 512M '" + image + "' && printf 'label: dos\nstart=2048, type=83\n' | sfdisk -q '" + image +
      "' && mkfs.ext4 -q -F -b 1024 -L GUESTDATA '" + fs + "' 256M && dd if='" + fs + "' of='" + image +
      "' bs=1M seek=1 conv=notrunc status=none && dumpe2fs '" + fs + "' 2>/dev/null | grep -m1 'Inode table at'");
  std::smatch at;
  static const std::regex tableAt(R"(Inode table at (\d+)-(\d+))");
  if (made.Status != 0 || !std::regex_search(made.Output, at, tableAt))
    DRVPROBE_SKIP_UNLESS_CI("cannot make the ext4 image (sfdisk, mkfs.ext4, dumpe2fs): " + made.Output);
  // Block 16 of the table holds inodes 65-68, which nothing uses: the volume still mounts.
  const long long firstBlock = std::stoll(at[1]), lastBlock = std::stoll(at[2]);
  ASSERT_GT(lastBlock, firstBlock + 16) << made.Output;
  const long long badSector = 2048 + (firstBlock + 16) * 2;  // 1 KiB blocks
  ASSERT_LT((badSector - 2048) * 512, 512 * 1024) << "the table moved beyond the first 512 KiB";

  testsupport::QemuGuestOptions options;
  options.Image = image;
  options.BadSectors = {badSector};
  // As root, the map's file-system reader is its own program, found beside the CLI.
  options.Files = {std::string(kCli) + ":/usr/bin/drvprobe-cli", std::string(kReader) + ":/usr/bin/drvprobe-fsreader"};
  const auto run = testsupport::RunInQemuGuest(options, kInodeTableScript);
  ASSERT_TRUE(run.Finished()) << run.HarnessLog << run.Output;
  ASSERT_NE(run.Output.find("MOUNTED"), std::string::npos) << run.Output;
  const bool tracing = run.Output.find("TRACING") != std::string::npos;

  static const std::regex line(
      R"(MEASURED \[(.*)\] rc=(\d+) failed_before=(\d+) failed_after=(\d+) identify=(-?\d+) flush=(-?\d+) reads=(-?\d+))");
  std::vector<CommandCounts> counts;
  std::istringstream in(run.Output);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_search(text, m, line))
      counts.push_back(
          {m[1], std::stoi(m[2]), std::stoi(m[4]) - std::stoi(m[3]), std::stoi(m[5]), std::stoi(m[6]), std::stoi(m[7])});
  }
  ASSERT_EQ(counts.size(), 5u) << run.Output;
  for (const auto& c : counts) {
    EXPECT_EQ(c.ExitCode, 0) << c.Command << "\n" << run.Output;
    EXPECT_EQ(c.FailedReads, 0) << c.Command << " made the disk fail reads\n" << run.Output;
    RecordProperty(c.Command + " identify", std::to_string(c.Identify));
    if (!tracing) continue;
    EXPECT_LE(c.Identify, 1) << c.Command << "\n" << run.Output;
    EXPECT_EQ(c.Flush, 0) << c.Command << " flushed the drive's cache\n" << run.Output;
    // S.M.A.R.T. and the monitor need nothing from the disk's sectors, not even its table.
    if (c.Command.find("smart") != std::string::npos || c.Command.find("monitor") != std::string::npos) {
      EXPECT_EQ(c.Reads, 0) << c.Command << "\n" << run.Output;
    }
  }
  EXPECT_NE(run.Output.find("Letters      D"), std::string::npos) << run.Output;
}

INSTANTIATE_TEST_SUITE_P(BadSectors, ProbeReadsInGuest,
                         ::testing::Values(GuestCase{DiskKind::Blank, 2}, GuestCase{DiskKind::Blank, 64},
                                           GuestCase{DiskKind::Blank, 1000}, GuestCase{DiskKind::Partitioned, 2},
                                           GuestCase{DiskKind::Partitioned, 64}, GuestCase{DiskKind::Partitioned, 1000}),
                         [](const auto& info) { return Name(info.param); });

}  // namespace
