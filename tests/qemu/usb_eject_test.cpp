// Safe removal of a real (emulated) USB stick in a QEMU guest with drvprobe-cli eject: while
// a shell holds a file open on the stick the removal is vetoed, the shell is named and keeps
// running and the stick stays mounted; once the file is closed the stick is unmounted,
// flushed and powered off (its block device and its USB device leave sysfs), and what was
// written to it before is whole on the disk image.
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
const char* const kModules[] = {"fat", "vfat", "nls_cp437", "nls_ascii"};

// The guest kernel has no FAT driver built in: its modules come from the same kernel package
// the harness boots, fetched once with apt-get download and kept beside the harness's cache.
constexpr const char* kFetchModules = R"sh(set -e
W=${QEMU_ATA_WORK:-/tmp/qemu-ata-work}
K=$(cat "$(ls -t "$W"/cache-*/kernel-version | head -1)")
D=$W/fat-modules-$K
if [ ! -f "$D/nls_ascii.ko" ]; then
  T=$(mktemp -d)
  trap 'rm -rf "$T"' EXIT
  (cd "$T" && apt-get download "linux-image-$K" >/dev/null 2>&1)
  dpkg-deb --fsys-tarfile "$T"/linux-image-*.deb | tar -x -C "$T" --wildcards '*/kernel/fs/fat/*.ko' '*/kernel/fs/nls/nls_cp437.ko' '*/kernel/fs/nls/nls_ascii.ko'
  mkdir -p "$D.part" && find "$T" -name '*.ko' -exec cp {} "$D.part/" \; && mv "$D.part" "$D"
fi
echo "$D")sh";

// Lines of text, numbered, so that a lost or moved block shows.
constexpr const char* kGuestScript = R"sh(
for m in fat vfat nls_cp437 nls_ascii; do insmod /mods/$m.ko || exit 90; done
mkdir -p /media/stick && mount -t vfat /dev/sda /media/stick || exit 92
i=0; while [ $i -lt 3000 ]; do echo "drvprobe eject line $i"; i=$((i+1)); done > /media/stick/data.txt
sh -c 'exec 3</media/stick/data.txt; while [ ! -e /tmp/release ]; do sleep 0.1; done' &
HOLDER=$!
sleep 1
echo "@@HOLDER"; echo "sh ($HOLDER)"; echo "@@RC 0"
echo "@@VETO"; drvprobe-cli eject --drive 0 --json 2>/tmp/err; echo "@@RC $?"
echo "@@VETO-ERR"; cat /tmp/err; echo "@@RC 0"
echo "@@AFTERVETO"; kill -0 $HOLDER && echo alive; grep -c ' /media/stick ' /proc/mounts; ls /sys/block; echo "@@RC 0"
touch /tmp/release; wait $HOLDER
echo "@@EJECT"; drvprobe-cli eject --drive 0 2>/tmp/err; echo "@@RC $?"
echo "@@EJECT-ERR"; cat /tmp/err; echo "@@RC 0"
echo "@@GONE"; grep -c ' /media/stick ' /proc/mounts; ls /sys/block; ls /sys/bus/usb/devices; echo "@@RC 0"
)sh";

using testsupport::Sections;

std::string ExpectedData() {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "drvprobe eject line " + std::to_string(i) + "\n";
  return text;
}

TEST(QemuUsbEject, BusyStickIsVetoedThenRemovedWithItsDataWhole) {
  if (auto why = testsupport::QemuGuestUnavailable()) DRVPROBE_SKIP_UNLESS_CI(*why);
  if (::access(kCli, X_OK) != 0) DRVPROBE_SKIP_UNLESS_CI(std::string("drvprobe-cli was not built: ") + kCli);
  const auto fetched = testsupport::Shell(kFetchModules);
  if (fetched.Status != 0) DRVPROBE_SKIP_UNLESS_CI("the guest kernel's FAT modules cannot be fetched: " + fetched.Output);
  const std::string moduleDir = fetched.Output.substr(0, fetched.Output.find_last_not_of('\n') + 1);

  testsupport::TempDir dir;
  const std::string image = dir.Path() + "/stick.img";
  const auto made = testsupport::Shell("truncate -s 64M " + image + " && mkfs.vfat -n STICK " + image);
  ASSERT_EQ(made.Status, 0) << made.Output;
  testsupport::QemuGuestOptions options;
  options.Image = image;
  options.ExtraArgs = {"--usb"};
  options.Files = {std::string(kCli) + ":/usr/bin/drvprobe-cli"};
  for (const char* m : kModules) options.Files.push_back(moduleDir + "/" + m + ".ko:/mods/" + m + ".ko");
  const auto run = testsupport::RunInQemuGuest(options, kGuestScript);
  ASSERT_TRUE(run.Finished()) << run.HarnessLog << run.Output;
  ASSERT_EQ(run.ExitCode, 0) << "guest setup failed: " << run.Output;
  auto s = Sections(run.Output);

  // Vetoed: the holder is named, still runs, and the stick stays mounted and present.
  const std::string holder = s["HOLDER"].Text.substr(0, s["HOLDER"].Text.size() - 1);
  ASSERT_EQ(s["VETO"].Status, 1) << s["VETO-ERR"].Text << run.Output;
  const auto veto = nlohmann::json::parse(s["VETO"].Text);
  EXPECT_EQ(veto["Outcome"], "in use");
  EXPECT_EQ(veto["VetoName"], "/media/stick");
  EXPECT_EQ(veto["Requests"], 3);
  const auto holders = veto["Holders"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(holders.begin(), holders.end(), holder), holders.end()) << veto.dump() << " " << holder;
  EXPECT_NE(veto["Message"].get<std::string>().find(holder), std::string::npos) << veto.dump();
  EXPECT_EQ(s["AFTERVETO"].Text.rfind("alive\n1\n", 0), 0u) << s["AFTERVETO"].Text;
  EXPECT_NE(s["AFTERVETO"].Text.find("sda"), std::string::npos);

  // Removed: unmounted, and the disk and its USB device are gone from sysfs.
  ASSERT_EQ(s["EJECT"].Status, 0) << s["EJECT-ERR"].Text << run.Output;
  EXPECT_NE(s["EJECT"].Text.find("Unmounted: /media/stick\n"), std::string::npos) << s["EJECT"].Text;
  EXPECT_NE(s["EJECT"].Text.find("(USB 2-1)"), std::string::npos) << s["EJECT"].Text;
  EXPECT_EQ(s["GONE"].Text.rfind("0\n", 0), 0u) << s["GONE"].Text;
  EXPECT_EQ(s["GONE"].Text.find("sda"), std::string::npos) << s["GONE"].Text;
  EXPECT_EQ(s["GONE"].Text.find("2-1\n"), std::string::npos) << s["GONE"].Text;
  EXPECT_NE(s["GONE"].Text.find("usb2"), std::string::npos) << "the hub must stay: " << s["GONE"].Text;

  // The file system on the image is consistent and holds the file's bytes whole.
  const auto check = testsupport::Shell("fsck.vfat -n " + image);
  EXPECT_EQ(check.Status, 0) << check.Output;
  std::ifstream in(image, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find(ExpectedData()), std::string::npos) << "the data written before the removal is not whole";
}

}  // namespace
