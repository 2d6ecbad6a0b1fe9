// The kernel's name of a disk read back from the interface path the Linux backend builds:
// loop devices with the same identity texts stay apart in the views.
#include <gtest/gtest.h>

#include <string>

#include "platform/device_names.h"
#include "platform/linux/interface_path.h"

namespace {

using platform::linux_backend::BlockDisk;

struct NameCase {
  const char* serial;
  const char* name;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name << " serial '" << c.serial << "'"; }

class KernelNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(KernelNames, ComeBackFromTheInterfacePath) {
  BlockDisk disk;
  disk.Name = GetParam().name;
  disk.Serial = GetParam().serial;
  disk.Vendor = "LINUX";
  disk.Product = "LOOP";
  const std::string path = platform::linux_backend::BuildInterfacePath(disk);
  EXPECT_EQ(platform::KernelNameOf(path), std::optional<std::string>(GetParam().name)) << path;
}

// No serial, an even and an odd serial, and names of several kinds of disk.
INSTANTIATE_TEST_SUITE_P(Disks, KernelNames,
                         ::testing::Values(NameCase{"", "loop3"}, NameCase{"", "loop12"}, NameCase{"WD-WCANK1234567", "sda"},
                                           NameCase{"S4EVNX0M", "nvme0n1"}, NameCase{"ABC", "mmcblk0"},
                                           NameCase{"X", "sr0"}),
                         [](const auto& info) { return std::string(info.param.name) + "_" + std::to_string(info.index); });

TEST(KernelNames, NoneInPathsThatCarryNone) {
  for (const char* path : {
           R"(\\?\scsi#disk&ven_wdc&prod_wd2500js-00ncb1&rev_2e01#4&1a2b&0&000000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})",
           R"(\\?\usbstor#disk&ven_sandisk&prod_cruzer_blade&rev_1.00#0001234567&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})",
           R"(\\?\ide#disk#0000#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})",        // a zero and nothing after it
           R"(\\?\ide#disk#00002F2E#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})",    // "./" is no kernel name
           R"(\\?\ide#disk#6F6C706F#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})",    // no zero: all serial
           R"(\\?\ide#disk#6F6C7#{53f56307-b6bf-11d0-94f2-00a0c91efb8b})",       // not whole groups
           "", "#", "##", "\\\\?\\scsi#disk"}) {
    EXPECT_EQ(platform::KernelNameOf(path), std::nullopt) << path;
  }
}

}  // namespace
