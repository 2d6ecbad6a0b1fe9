// Safe removal of a real (emulated) USB stick with two FAT partitions in a QEMU guest with
// drvprobe-cli eject. Each holder vetoes the whole removal, is named, keeps running, and
// nothing is unmounted: a shell with a file open on partition 1; a loop device whose image
// lies on partition 2, mounted; a shell that wrote to partition 2's device node directly and
// keeps it open. Once all have let go, the stick is unmounted, flushed and powered off (its
// block device and its USB device leave sysfs), and what was written to it before, through
// the file system and to the raw device, is whole on the disk image.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tests/support/qemu_guest.h"
#include "tests/support/test_support.h"

namespace {

constexpr const char* kCli = DRVPROBE_BINARY_DIR "/app/drvprobe-cli";
constexpr std::uint64_t kPart1Start = 2048, kPart1Sectors = 40960, kPart2Start = 43008;

// The guest has the file-system drivers but not the loop driver: that comes from the same
// kernel package the harness boots, fetched once with apt-get download and kept beside the
// harness's cache.
constexpr const char* kFetchModules = R"sh(set -e
W=${QEMU_ATA_WORK:-/tmp/qemu-ata-work}
K=$(cat "$(ls -t "$W"/cache-*/kernel-version | head -1)")
D=$W/loop-module-$K
if [ ! -f "$D/loop.ko" ]; then
  T=$(mktemp -d)
  trap 'rm -rf "$T"' EXIT
  (cd "$T" && apt-get download "linux-image-$K" >/dev/null 2>&1)
  dpkg-deb --fsys-tarfile "$T"/linux-image-*.deb | tar -x -C "$T" --wildcards '*/kernel/drivers/block/loop.ko'
  mkdir -p "$D.part" && find "$T" -name 'loop.ko' -exec cp {} "$D.part/" \; && mv "$D.part" "$D"
fi
echo "$D")sh";

// Numbered lines of text, so that a lost or moved block shows.
constexpr const char* kGuestScript = R"sh(
load-fs-modules >/dev/null 2>&1; insmod /mods/loop.ko || exit 90
mkdir -p /media/p1 /media/p2 /media/img
mount -t vfat /dev/sda1 /media/p1 || exit 92
mount -t vfat /dev/sda2 /media/p2 || exit 93
lines() { i=0; while [ $i -lt 3000 ]; do echo "drvprobe $1 line $i"; i=$((i+1)); done; }
mounted() { grep -c ' /media/p[12] ' /proc/mounts; }
lines eject > /media/p1/data.txt
sh -c 'exec 3</media/p1/data.txt; while [ ! -e /tmp/release1 ]; do sleep 0.1; done' &
HOLDER=$!
sleep 1
echo "@@HOLDER"; echo "sh ($HOLDER)"; echo "@@RC 0"
echo "@@VETO"; drvprobe-cli eject --drive 0 --json 2>/tmp/err; echo "@@RC $?"
echo "@@VETO-ERR"; cat /tmp/err; echo "@@RC 0"
echo "@@AFTERVETO"; kill -0 $HOLDER && echo alive; mounted; ls /sys/block; echo "@@RC 0"
touch /tmp/release1; wait $HOLDER

dd if=/dev/zero of=/media/p2/inner.img bs=1024 count=1024 2>/dev/null
losetup /dev/loop0 /media/p2/inner.img && mkdosfs /dev/loop0 >/dev/null && mount -t vfat /dev/loop0 /media/img || exit 94
echo "@@LOOP"; drvprobe-cli eject --drive 0 --json 2>/tmp/err; echo "@@RC $?"
echo "@@LOOP-ERR"; cat /tmp/err; echo "@@RC 0"
echo "@@AFTERLOOP"; mounted; grep -c ' /media/img ' /proc/mounts; echo "@@RC 0"
umount /media/img && losetup -d /dev/loop0 && umount /media/p2 || exit 95

lines raw > /tmp/raw.txt
sh -c 'exec 3<>/dev/sda2; cat /tmp/raw.txt >&3; while [ ! -e /tmp/release2 ]; do sleep 0.1; done' &
WRITER=$!
sleep 1
echo "@@WRITER"; echo "sh ($WRITER)"; echo "@@RC 0"
echo "@@RAW"; drvprobe-cli eject --drive 0 2>/tmp/err; echo "@@RC $?"
echo "@@RAW-ERR"; cat /tmp/err; echo "@@RC 0"
echo "@@AFTERRAW"; kill -0 $WRITER && echo alive; mounted; echo "@@RC 0"
touch /tmp/release2; wait $WRITER

echo "@@EJECT"; drvprobe-cli eject --drive 0 2>/tmp/err; echo "@@RC $?"
echo "@@EJECT-ERR"; cat /tmp/err; echo "@@RC 0"
echo "@@GONE"; mounted; ls /sys/block; ls /sys/bus/usb/devices; echo "@@RC 0"
)sh";

using testsupport::Sections;

std::string Lines(const std::string& kind) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "drvprobe " + kind + " line " + std::to_string(i) + "\n";
  return text;
}

std::string Trimmed(const std::string& s) { return s.substr(0, s.find_last_not_of('\n') + 1); }

bool Has(const nlohmann::json& list, const std::string& item) {
  for (const auto& i : list)
    if (i == item) return true;
  return false;
}

TEST(QemuUsbEject, EveryHolderVetoesWithNothingUnmountedThenTheIdleStickIsRemovedWhole) {
  if (auto why = testsupport::QemuGuestUnavailable()) DRVPROBE_SKIP_UNLESS_CI(*why);
  if (::access(kCli, X_OK) != 0) DRVPROBE_SKIP_UNLESS_CI(std::string("drvprobe-cli was not built: ") + kCli);
  const auto fetched = testsupport::Shell(kFetchModules);
  if (fetched.Status != 0) DRVPROBE_SKIP_UNLESS_CI("the guest kernel's loop module cannot be fetched: " + fetched.Output);
  const std::string moduleDir = Trimmed(fetched.Output);

  testsupport::TempDir dir;
  const std::string image = dir.Path() + "/stick.img";
  const auto made = testsupport::Shell(
      "truncate -s 64M " + image + " && printf 'label: dos\\nstart=" + std::to_string(kPart1Start) +
      ", size=" + std::to_string(kPart1Sectors) + ", type=c\\nstart=" + std::to_string(kPart2Start) +
      ", type=c\\n' | sfdisk -q " + image + " && mkfs.vfat --offset=" + std::to_string(kPart1Start) + " -n P1 " +
      image + " " + std::to_string(kPart1Sectors / 2) + " && mkfs.vfat --offset=" + std::to_string(kPart2Start) +
      " -n P2 " + image + " " + std::to_string((131072 - kPart2Start) / 2));
  ASSERT_EQ(made.Status, 0) << made.Output;
  testsupport::QemuGuestOptions options;
  options.Image = image;
  options.ExtraArgs = {"--usb"};
  options.Files = {std::string(kCli) + ":/usr/bin/drvprobe-cli", moduleDir + "/loop.ko:/mods/loop.ko"};
  const auto run = testsupport::RunInQemuGuest(options, kGuestScript);
  ASSERT_TRUE(run.Finished()) << run.HarnessLog << run.Output;
  ASSERT_EQ(run.ExitCode, 0) << "guest setup failed: " << run.Output;
  auto s = Sections(run.Output);

  // A file open on partition 1: the holder is named and still runs, nothing is unmounted.
  const std::string holder = Trimmed(s["HOLDER"].Text);
  ASSERT_EQ(s["VETO"].Status, 1) << s["VETO-ERR"].Text << run.Output;
  const auto veto = nlohmann::json::parse(s["VETO"].Text);
  EXPECT_EQ(veto["Outcome"], "in use");
  EXPECT_EQ(veto["VetoName"], "/media/p1");
  EXPECT_EQ(veto["Requests"], 3);
  EXPECT_TRUE(Has(veto["Holders"], holder)) << veto.dump() << " " << holder;
  EXPECT_NE(veto["Message"].get<std::string>().find(holder), std::string::npos) << veto.dump();
  EXPECT_EQ(veto["Unmounted"], nlohmann::json::array());
  EXPECT_EQ(s["AFTERVETO"].Text.rfind("alive\n2\n", 0), 0u) << s["AFTERVETO"].Text;
  EXPECT_NE(s["AFTERVETO"].Text.find("sda"), std::string::npos);

  // A mounted image on partition 2: its loop device is named, and partition 1 (which nothing
  // else holds) stays mounted with partition 2 and the image.
  ASSERT_EQ(s["LOOP"].Status, 1) << s["LOOP-ERR"].Text << run.Output;
  const auto loop = nlohmann::json::parse(s["LOOP"].Text);
  EXPECT_EQ(loop["VetoName"], "/media/p2");
  EXPECT_TRUE(Has(loop["Holders"], "/dev/loop0 (/media/p2/inner.img)")) << loop.dump();
  EXPECT_EQ(loop["Unmounted"], nlohmann::json::array());
  EXPECT_EQ(loop["StillMounted"], (nlohmann::json{"/media/p1", "/media/p2"})) << loop.dump();
  EXPECT_EQ(s["AFTERLOOP"].Text, "2\n1\n");

  // A program writing to partition 2's device node, with no file system mounted there.
  const std::string writer = Trimmed(s["WRITER"].Text);
  ASSERT_EQ(s["RAW"].Status, 1) << s["RAW-ERR"].Text << run.Output;
  EXPECT_NE(s["RAW"].Text.find("is in use: /dev/sda2\nHeld by: " + writer), std::string::npos) << s["RAW"].Text;
  EXPECT_NE(s["RAW"].Text.find("\nNothing was unmounted.\n"), std::string::npos) << s["RAW"].Text;
  EXPECT_EQ(s["AFTERRAW"].Text, "alive\n1\n");

  // Idle: unmounted, and the disk and its USB device are gone from sysfs.
  ASSERT_EQ(s["EJECT"].Status, 0) << s["EJECT-ERR"].Text << run.Output;
  EXPECT_NE(s["EJECT"].Text.find("Unmounted: /media/p1\n"), std::string::npos) << s["EJECT"].Text;
  EXPECT_NE(s["EJECT"].Text.find("(USB 2-1)"), std::string::npos) << s["EJECT"].Text;
  EXPECT_NE(s["EJECT"].Text.find("It can be unplugged now."), std::string::npos) << s["EJECT"].Text;
  EXPECT_EQ(s["GONE"].Text.rfind("0\n", 0), 0u) << s["GONE"].Text;
  EXPECT_EQ(s["GONE"].Text.find("sda"), std::string::npos) << s["GONE"].Text;
  EXPECT_EQ(s["GONE"].Text.find("2-1\n"), std::string::npos) << s["GONE"].Text;
  EXPECT_NE(s["GONE"].Text.find("usb2"), std::string::npos) << "the hub must stay: " << s["GONE"].Text;

  // Partition 1's file system is consistent and holds the file whole; partition 2 starts
  // with every line written to its device.
  const std::string part1 = dir.Path() + "/p1.img";
  const auto check = testsupport::Shell("dd if=" + image + " of=" + part1 + " bs=512 skip=" + std::to_string(kPart1Start) +
                                        " count=" + std::to_string(kPart1Sectors) + " 2>/dev/null && fsck.vfat -n " + part1);
  EXPECT_EQ(check.Status, 0) << check.Output;
  std::ifstream in(image, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string eject = Lines("eject");
  const auto at = bytes.find(eject);
  EXPECT_TRUE(at != std::string::npos && at >= kPart1Start * 512 && at < kPart2Start * 512)
      << "the file written before the removal is not whole";
  EXPECT_EQ(bytes.compare(kPart2Start * 512, Lines("raw").size(), Lines("raw")), 0)
      << "what was written to the raw device did not all reach the stick";
}

}  // namespace
