// The helper's removal request: it acts only on disks it listed itself and the device it
// named right above one, carries the answer whole, and on this computer's Linux backend
// refuses the disk the system runs from and a fixed disk.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "fake_machine.h"
#include "platform/linux/device_file.h"
#include "platform/linux/interface_path.h"
#include "platform/linux/linux_machine.h"
#include "platform/linux/sysfs.h"
#include "platform/remote/helper_server.h"
#include "platform/remote/protocol.h"
#include "tests/helper/helper_fixture.h"

namespace {

using namespace platform;
using namespace platform::remote;

// Calls the server in process, with no socket and no message header, so a test sees the reply just
// as Handle built it. Handle takes the raw 16-bit type, the form in which it stands in a header,
// hence the cast.
HelperServer::Reply Send(HelperServer& server, MessageType type, const PayloadWriter& w) {
  return server.Handle(static_cast<std::uint16_t>(type), w.Bytes());
}

// The server acts only on disks from its own listing, so this must run before any removal that is
// meant to get through. The reply is dropped because the tests need only what the server remembers
// from it.
void EnumerateDisks(HelperServer& server) {
  PayloadWriter w;
  w.U8(0);
  (void)Send(server, MessageType::Enumerate, w);
}

std::uint32_t ParentVia(HelperServer& server, std::uint32_t devInst) {
  PayloadWriter w;
  w.U32(devInst);
  const auto reply = Send(server, MessageType::GetParent, w);
  PayloadReader r(reply.Payload);
  std::uint32_t result = 0, parent = 0;
  // The && chain reads the fields in their order in the payload, result first and then parent. The
  // result code is not compared, so callers see a refusal only through the parent value.
  EXPECT_TRUE(r.U32(result) && r.U32(parent) && r.Finish());
  return parent;
}

EjectResult Eject(HelperServer& server, std::uint32_t devInst) {
  PayloadWriter w;
  w.U32(devInst);
  const auto reply = Send(server, MessageType::Eject, w);
  // Tells an answer about the device, even a negative one, from a message the server refused as a
  // whole.
  EXPECT_EQ(reply.Type, ReplyTypeOf(MessageType::Eject));
  PayloadReader r(reply.Payload);
  EjectResult result;
  EXPECT_TRUE(ReadEjectResult(r, result) && r.Finish());
  return result;
}

TEST(HelperEject, OnlyListedDisksAndTheNodeRightAboveThem) {
  helper_test::FakeMachine machine;
  // The fields are, in order: result, veto type, veto name, holders, unmounted, powered off, still
  // mounted. Most are filled with different values, so a list lost or swapped on the way through
  // the reply shows up below.
  machine.ejectAnswer = {CR_REMOVE_VETOED, PNP_VetoOutstandingOpen, "/media/stick", {"bash (7)", "less (9)"},
                         {"/media/stick/inner"}, {}, {"/media/stick"}};
  HelperServer server(machine, helper_test::FileOpener("/dev/null"));

  EXPECT_EQ(Eject(server, 11).Result, CR_NO_SUCH_DEVNODE);  // before the helper listed anything
  EnumerateDisks(server);
  const std::uint32_t parent = ParentVia(server, 12);
  // The helper answers this question about the parent too, yet having named a node is not enough:
  // the grandparent is not right above a listed disk, so its removal is refused next.
  const std::uint32_t grandParent = ParentVia(server, parent);  // the hub or controller above
  const auto refused = Eject(server, grandParent);
  EXPECT_EQ(refused.Result, CR_FAILURE);
  EXPECT_EQ(refused.VetoType, PNP_VetoIllegalDeviceRequest);
  EXPECT_EQ(Eject(server, 999).Result, CR_NO_SUCH_DEVNODE);
  // None of the three refused requests may have reached the machine; a refusal that came only
  // after the attempt would leave an entry here.
  EXPECT_TRUE(machine.ejected.empty());

  const auto vetoed = Eject(server, parent);
  EXPECT_EQ(vetoed.Result, CR_REMOVE_VETOED);
  EXPECT_EQ(vetoed.VetoName, "/media/stick");
  EXPECT_EQ(vetoed.Holders, (std::vector<std::string>{"bash (7)", "less (9)"}));
  EXPECT_EQ(vetoed.Unmounted, std::vector<std::string>{"/media/stick/inner"});
  EXPECT_EQ(vetoed.StillMounted, std::vector<std::string>{"/media/stick"});
  machine.ejectAnswer = {CR_SUCCESS, 0, {}, {}, {"/media/stick"}, "/dev/sdb (USB 2-1)", {}};
  const auto done = Eject(server, 11);
  EXPECT_EQ(done.Result, CR_SUCCESS);
  EXPECT_EQ(done.Unmounted, std::vector<std::string>{"/media/stick"});
  EXPECT_EQ(done.PoweredOff, "/dev/sdb (USB 2-1)");
  // The vetoed request is in the list as well: that veto came from the machine, not from the
  // server's own check. Both the parent and the disk itself are accepted as targets.
  EXPECT_EQ(machine.ejected, (std::vector<std::uint32_t>{parent, 11}));

  PayloadWriter extra;
  // Eight bytes where the request takes four. The server must refuse the whole message and not act
  // on the leading 11, although that disk is listed.
  extra.U32(11).U32(0);
  EXPECT_EQ(Send(server, MessageType::Eject, extra).Type, static_cast<std::uint16_t>(MessageType::Refused));
}

// The kernel name of the disk holding "/", or empty when "/" is on no disk (a container's
// overlay, a network root).
std::string RootDiskNode() {
  struct stat st {};
  if (::stat("/", &st) != 0 || ::major(st.st_dev) == 0) return {};
  const std::string dir = linux_backend::RealPath("/sys/dev/block/" + std::to_string(::major(st.st_dev)) + ":" +
                                                  std::to_string(::minor(st.st_dev)));
  if (dir.empty()) return {};
  // A partition's sysfs directory holds a "partition" file and lies inside its disk's directory.
  // For "/" on 8:2 the link may resolve to .../block/sda/sda2; cutting the last component leaves
  // .../block/sda, and the result is /dev/sda.
  const bool partition = linux_backend::PathExists(dir + "/partition");
  const std::string disk = partition ? dir.substr(0, dir.rfind('/')) : dir;
  return "/dev/" + disk.substr(disk.rfind('/') + 1);
}

// The devInst the Linux backend gives the disk whose node is `devNode`, 0 when not listed.
std::uint32_t DevInstOf(linux_backend::LinuxMachine& machine, const std::string& devNode) {
  for (const auto& i : machine.EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{})) {
    auto f = machine.CreateFile(i.DevicePath, GENERIC_READ, 0, 0);
    auto* d = dynamic_cast<linux_backend::DeviceFile*>(f.get());
    if (d != nullptr && d->Target().DiskDevNode == devNode) return i.DevInst;
    // A disk that cannot be opened here still carries its kernel name at the end of the
    // instance segment (the third of the path).
    const std::string suffix = linux_backend::EncodeInstance("", devNode.substr(5));
    std::vector<std::string> fields;
    // Splits at '#' and keeps empty fields, so positions stay fixed: "a#b#" gives "a", "b" and "".
    // The <= lets the last empty field be taken; the loop then ends because at becomes size + 1.
    for (std::size_t at = 0, next; at <= i.DevicePath.size(); at = next + 1) {
      next = i.DevicePath.find('#', at);
      if (next == std::string::npos) next = i.DevicePath.size();
      fields.push_back(i.DevicePath.substr(at, next - at));
    }
    // Used only when the open failed. The size checks come first because fields[2] must exist and
    // the subtraction would wrap around for a segment shorter than the suffix.
    if (!f && fields.size() > 2 && fields[2].size() >= suffix.size() &&
        fields[2].compare(fields[2].size() - suffix.size(), suffix.size(), suffix) == 0)
      return i.DevInst;
  }
  return 0;
}

TEST(HelperEject, RefusesTheSystemDiskAndAFixedDiskOnThisComputer) {
  if (auto why = helper_test::EndToEndUnavailable()) GTEST_SKIP() << *why;
  linux_backend::LinuxMachine machine;
  HelperServer server(machine, helper_test::FileOpener("/dev/null"));
  EnumerateDisks(server);

  if (const std::string root = RootDiskNode(); root.empty()) {
    ADD_FAILURE() << "cannot tell the disk holding /";
  } else if (const std::uint32_t devInst = DevInstOf(machine, root); devInst == 0) {
    std::printf("[ note ] %s holds / but is not a listed disk; its refusal is not shown here\n", root.c_str());
  } else {
    // The disk and the node above it are both tried, so the system disk cannot be removed by way
    // of its parent either.
    for (std::uint32_t node : {devInst, ParentVia(server, devInst)}) {
      const auto r = Eject(server, node);
      EXPECT_EQ(r.Result, CR_FAILURE);
      EXPECT_EQ(r.VetoType, PNP_VetoNonDisableable);
      // rfind with position 0 is a "starts with" test: the reason must begin with the disk's node,
      // and the next check wants a path after a colon.
      EXPECT_EQ(r.VetoName.rfind(root, 0), 0u) << r.VetoName;
      EXPECT_NE(r.VetoName.find(": /"), std::string::npos) << r.VetoName;
    }
  }

  helper_test::PartitionedLoopDisk disk;
  if (!disk.Error().empty()) GTEST_SKIP() << "no loop device: " << disk.Error();
  // The loop device was attached after the first listing, so the server must list again before it
  // can know this disk.
  EnumerateDisks(server);
  const std::uint32_t loop = DevInstOf(machine, disk.Node());
  ASSERT_NE(loop, 0u) << "the loop device was not listed";
  const auto r = Eject(server, loop);
  EXPECT_EQ(r.Result, CR_FAILURE);
  EXPECT_EQ(r.VetoType, PNP_VetoIllegalDeviceRequest);
  EXPECT_EQ(r.VetoName, disk.Node() + ": fixed internal disk");
  // After the refusal the kernel must still have the disk; substr(5) drops "/dev/" to get its
  // name.
  EXPECT_TRUE(linux_backend::PathExists("/sys/class/block/" + disk.Node().substr(5)));
}

}  // namespace
