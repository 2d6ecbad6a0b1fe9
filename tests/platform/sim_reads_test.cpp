// Sector reads: zeros without an image, bad sectors, the latency profile on the virtual
// clock, scripted queue depths, a disk that vanishes, failure injection and recording.
#include <gtest/gtest.h>

#include "platform/little_endian.h"
#include "tests/platform/sim_test_util.h"

namespace {

using namespace platform;
using simtest::Ioctl;
using simtest::ReadAt;

// Shared by several tests, each of which loads its own machine, so the read count, the depth
// script and the failure counters start afresh. Failure rules appear at three levels: on a disk,
// on a volume and for the whole machine. An error may be a name or a number. Keep vanishAfterReads
// at 2 or more, since the counter test needs two good reads.
constexpr const char* kDisk = R"({
  "startTick": 1000,
  "disks": [{
    "path": "d0", "sizeSectors": 10000,
    "badSectors": [500, {"first": 900, "count": 3}],
    "latency": {"defaultMs": 2, "ranges": [{"first": 1000, "last": 1999, "ms": 10}, {"first": 2000, "last": 2999, "ms": 500}]},
    "queueDepths": [3, 2, 1],
    "vanishAfterReads": 6,
    "failures": [{"request": "IOCTL_DISK_GET_DRIVE_GEOMETRY", "error": "ERROR_NOT_READY", "after": 1, "times": 1},
                 {"request": "SMART_RCV_DRIVE_DATA", "command": "0xEC", "error": 87}]
  }],
  "volumes": [{"letter": "C", "failures": [{"request": "GetVolumeInformation", "error": 21}]}],
  "failures": [{"request": "CreateFile", "path": "\\\\.\\C:", "error": 5}]
})";

// One read on a fresh machine and what it must give; error is compared only where ok is false.
struct ReadCase {
  std::int64_t sector;
  std::size_t sectors;
  bool ok;
  std::uint32_t error;
  std::uint32_t bytes;
  std::uint64_t ms;  // clock advance
};

TEST(Reads, BadSectorsLatencyAndEnd) {
  // A read of 128 sectors from 400 covers 400 to 527, so a single bad sector inside fails all of
  // it with 0 bytes, yet the latency is still charged. Sectors 1990 to 2009 lie in both the 10 ms
  // and the 500 ms range and cost 500, not 510. From 9990 only 10 sectors remain, which gives 5120
  // bytes.
  const ReadCase cases[] = {
      {0, 128, true, 0, 65536, 2},            // an ordinary chunk at the default latency
      {400, 128, false, ERROR_CRC, 0, 2},      // touches sector 500
      {501, 1, true, 0, 512, 2},               // right after the bad sector
      {902, 1, false, ERROR_CRC, 0, 2},        // the last of a bad range
      {1000, 128, true, 0, 65536, 10},         // inside a slow range
      {1990, 20, true, 0, 10240, 500},         // touching two ranges takes the slower
      {9990, 128, true, 0, 5120, 2},           // the disk ends after 10 sectors
      {10000, 1, true, 0, 0, 2},               // at the end: nothing to read
  };
  for (const auto& c : cases) {
    auto m = simtest::Load(R"({"disks": [{"path": "d0", "sizeSectors": 10000, "badSectors": [500, {"first": 900, "count": 3}],
        "latency": {"defaultMs": 2, "ranges": [{"first": 1000, "last": 1999, "ms": 10}, {"first": 2000, "last": 2999, "ms": 500}]}}]})");
    auto f = m->CreateFile("d0", 0, 0, 0);
    // The fill is not zero, so a zero found later was written by the read.
    std::vector<std::uint8_t> buf(c.sectors * 512, 0xAB);
    const auto before = m->VirtualClock();
    const auto r = ReadAt(*f, c.sector * 512, buf);
    SCOPED_TRACE(c.sector);
    EXPECT_EQ(r.ok, c.ok);
    if (!c.ok) {
      EXPECT_EQ(r.error, c.error);
    }
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(m->VirtualClock() - before, c.ms);
    // A read at the end of the disk succeeds with 0 bytes, so there the buffer proves nothing.
    if (c.ok && c.bytes > 0) {
      EXPECT_EQ(buf[0], 0) << "an imageless disk reads zeros";
    }
  }
}

// Offset and length must both be multiples of 512. Moving the pointer to 100 is accepted; it is
// the read that fails, as ReadAt would leave error at 0 after a refused move.
TEST(Reads, UnalignedReadsAreRefused) {
  auto m = simtest::Load(R"({"disks": [{"path": "d0", "sizeSectors": 100}]})");
  auto f = m->CreateFile("d0", 0, 0, 0);
  std::vector<std::uint8_t> buf(512);
  EXPECT_EQ(ReadAt(*f, 100, buf).error, ERROR_INVALID_PARAMETER);
  std::vector<std::uint8_t> odd(100);
  EXPECT_EQ(ReadAt(*f, 0, odd).error, ERROR_INVALID_PARAMETER);
}

TEST(Reads, VirtualClockTickCountAndSleep) {
  auto m = simtest::Load(kDisk);
  EXPECT_EQ(m->GetTickCount(), 1000u);
  m->Sleep(250);
  EXPECT_EQ(m->GetTickCount(), 1250u);
  auto f = m->CreateFile("d0", 0, 0, 0);
  std::vector<std::uint8_t> buf(512);
  const auto t0 = m->GetTickCount();
  (void)ReadAt(*f, 2500 * 512, buf);
  EXPECT_EQ(m->GetTickCount() - t0, 500u) << "a timed read measures exactly its declared latency";
}

// The tick count has 32 bits: 4294967290 + 10 is 4294967300, and less 2^32 that leaves 4.
// VirtualClock is wider, includes the start tick and does not wrap here.
TEST(Reads, WrapsLikeATickCount) {
  auto m = simtest::Load(R"({"startTick": 4294967290})");
  m->Sleep(10);
  EXPECT_EQ(m->GetTickCount(), 4u);
  EXPECT_EQ(m->VirtualClock(), 4294967300u);
}

// Each performance request uses up one scripted depth, and once the script is empty the answer is
// 0. The answer needs 88 bytes, so 87 is the largest buffer that must be refused.
TEST(Reads, QueueDepthScriptThenZero) {
  auto m = simtest::Load(kDisk);
  auto f = m->CreateFile("d0", 0, 0, 0);
  std::vector<std::uint32_t> depths;
  for (int i = 0; i < 5; ++i) {
    const auto r = Ioctl(*f, IOCTL_DISK_PERFORMANCE, {}, 88);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.returned, 88u);
    depths.push_back(LoadStruct<DiskPerformance>(r.out).QueueDepth);
  }
  EXPECT_EQ(depths, (std::vector<std::uint32_t>{3, 2, 1, 0, 0}));
  EXPECT_EQ(Ioctl(*f, IOCTL_DISK_PERFORMANCE, {}, 87).error, ERROR_INSUFFICIENT_BUFFER);
}

// Two reads of 65536 bytes make 131072. The first costs 2 ms, the second lies in the 10 ms range,
// and 12 ms is 120000 units of 100 ns.
TEST(Reads, LiveCountersFollowTheReads) {
  auto m = simtest::Load(kDisk);
  auto f = m->CreateFile("d0", 0, 0, 0);
  std::vector<std::uint8_t> buf(65536);
  (void)ReadAt(*f, 0, buf);
  (void)ReadAt(*f, 1000 * 512, buf);
  const auto p = LoadStruct<DiskPerformance>(Ioctl(*f, IOCTL_DISK_PERFORMANCE, {}, 88).out);
  EXPECT_EQ(p.BytesRead.get(), 131072);
  EXPECT_EQ(p.ReadCount.get(), 2u);
  EXPECT_EQ(p.ReadTime.get(), 12 * 10000) << "100 ns units";
  EXPECT_EQ(p.BytesWritten.get(), 0);
}

// Six reads succeed and the seventh finds the disk gone. From then on the loss is lasting and seen
// everywhere: later reads and control requests on the open handle fail, and the disk is no longer
// listed.
TEST(Reads, DiskVanishesAfterItsReads) {
  auto m = simtest::Load(kDisk);
  auto f = m->CreateFile("d0", 0, 0, 0);
  std::vector<std::uint8_t> buf(512);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(ReadAt(*f, 0, buf).ok) << i;
  const auto r = ReadAt(*f, 0, buf);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(ClassifyReadError(r.error), ReadFailure::DeviceGone);
  EXPECT_EQ(ReadAt(*f, 0, buf).error, ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_TRUE(m->EnumerateDeviceInterfaces(InterfaceClass::Disk)->empty());
  EXPECT_EQ(Ioctl(*f, IOCTL_DISK_PERFORMANCE, {}, 88).error, ERROR_DEVICE_NOT_CONNECTED);
}

TEST(Reads, FailureInjection) {
  auto m = simtest::Load(kDisk);
  auto f = m->CreateFile("d0", 0, 0, 0);
  ASSERT_TRUE(f);
  // "after": 1, "times": 1: the second geometry request fails, the others answer.
  auto m2 = simtest::Load(R"({"disks": [{"path": "d", "geometry": {"cylinders": 1, "heads": 1, "sectorsPerTrack": 1},
      "failures": [{"request": "IOCTL_DISK_GET_DRIVE_GEOMETRY", "error": "ERROR_NOT_READY", "after": 1, "times": 1}]}]})");
  auto g = m2->CreateFile("d", 0, 0, 0);
  std::vector<std::uint32_t> errors;
  for (int i = 0; i < 3; ++i) {
    const auto r = Ioctl(*g, IOCTL_DISK_GET_DRIVE_GEOMETRY, {}, 24);
    errors.push_back(r.ok ? 0 : r.error);
  }
  EXPECT_EQ(errors, (std::vector<std::uint32_t>{0, ERROR_NOT_READY, 0}));

  // By ATA command: IDENTIFY is refused, other SMART data is not affected by that rule.
  std::vector<std::uint8_t> in(32, 0);
  // Byte 10 of the input is the ATA command register, the byte that a rule's "command" is matched
  // against. With 0xEC the rule answers 87; with 0xA1 it does not apply and the disk's own answer
  // comes through.
  in[10] = 0xEC;
  EXPECT_EQ(Ioctl(*f, SMART_RCV_DRIVE_DATA, in, 528).error, ERROR_INVALID_PARAMETER);
  in[10] = 0xA1;
  EXPECT_EQ(Ioctl(*f, SMART_RCV_DRIVE_DATA, in, 528).error, ERROR_INVALID_FUNCTION) << "no ATA on this disk";

  // Machine-wide: opening \\.\C: is refused; the volume's own rule fails its information.
  EXPECT_FALSE(m->CreateFile("\\\\.\\C:", 0, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  VolumeInformation info;
  EXPECT_FALSE(m->GetVolumeInformation("C:\\", info));
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);

  auto m3 = simtest::Load(R"({"failures": [{"request": "EnumerateDeviceInterfaces", "error": 8}]})");
  // A failed listing gives no list at all, unlike a machine without disks, which gives an empty
  // one.
  EXPECT_FALSE(m3->EnumerateDeviceInterfaces(InterfaceClass::Disk));
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

// With a limit of 2 the first two requests are kept and the third is only counted. Opening the
// disk takes no place in the list. The recorded path is the spelling used to open, "D0", not the
// declared "d0".
TEST(Reads, RecordingKeepsEveryRequestUpToTheLimit) {
  auto m = simtest::Load(R"({"recordLimit": 2, "disks": [{"path": "d0"}]})");
  auto f = m->CreateFile("D0", 0, 0, 0);  // paths compare without case
  ASSERT_TRUE(f);
  const std::vector<std::uint8_t> in{1, 2, 3};
  (void)Ioctl(*f, IOCTL_DISK_GET_DRIVE_LAYOUT, in, 512);
  (void)Ioctl(*f, IOCTL_DISK_PERFORMANCE, {}, 88);
  (void)Ioctl(*f, IOCTL_DISK_PERFORMANCE, {}, 88);
  ASSERT_EQ(m->Requests().size(), 2u);
  EXPECT_EQ(m->Requests()[0].path, "D0");
  EXPECT_EQ(m->Requests()[0].code, IOCTL_DISK_GET_DRIVE_LAYOUT);
  EXPECT_EQ(m->Requests()[0].input, in);
  EXPECT_EQ(m->Requests()[0].outputSize, 512u);
  EXPECT_EQ(m->DroppedRequests(), 1u);
  m->ClearRequests();
  EXPECT_TRUE(m->Requests().empty());
}

}  // namespace
