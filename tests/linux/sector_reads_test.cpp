// Sector reads of the Linux backend on loop devices: O_DIRECT (never the page cache),
// 512-byte requests on 4096-byte-sector devices, the end of the device, and how failures
// are told apart.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <cstring>

#include "platform/backend.h"
#include "platform/layouts.h"
#include "platform/linux/aio_reader.h"
#include "platform/linux/device_file.h"
#include "platform/linux/queued_read_support.h"
#include "platform/linux/uring_reader.h"
#include "platform/linux/read_errors.h"
#include "tests/support/test_support.h"
#include "tests/support/setup_rule.h"

using namespace platform;
using testsupport::LoopDevice;
using testsupport::Shell;
using testsupport::SectorPattern;
using testsupport::TempDir;
using testsupport::WriteAt;

namespace {

constexpr std::uint64_t kSectors = 16384;  // 8 MiB

class SectorReads : public ::testing::TestWithParam<unsigned> {
 protected:
  void SetUp() override {
    if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
    image_ = dir_.Path() + "/disk.img";
    for (std::uint64_t s = 0; s < kSectors; s += 64) {
      std::vector<std::uint8_t> run;
      for (std::uint64_t k = s; k < s + 64; ++k) {
        const auto p = SectorPattern(k);
        run.insert(run.end(), p.begin(), p.end());
      }
      WriteAt(image_, s * 512, run);
    }
    loop_ = std::make_unique<LoopDevice>(image_, GetParam(), false);
    if (loop_->Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop_->Error());
    machine_ = MakeLinuxMachine();
    const auto interfaces = machine_->EnumerateDeviceInterfaces(InterfaceClass::Disk).value_or(std::vector<DeviceInterface>{});
    for (const auto& i : interfaces) {
      auto f = machine_->CreateFile(i.DevicePath, GENERIC_READ, 0, 0);
      auto* d = dynamic_cast<linux_backend::DeviceFile*>(f.get());
      if (d != nullptr && d->Target().DevNode == loop_->Node()) file_ = std::move(f);
    }
    ASSERT_NE(file_, nullptr) << "loop device not enumerated";
  }

  std::vector<std::uint8_t> Read(std::int64_t sector, std::size_t bytes, bool& ok) {
    std::vector<std::uint8_t> buf(bytes + 1);  // +1: read into an unaligned place too
    std::uint32_t got = 0;
    ok = file_->SetFilePointer(sector * 512) && file_->ReadFile(std::span(buf).subspan(1, bytes), got) && got == bytes;
    return {buf.begin() + 1, buf.end()};
  }

  TempDir dir_;
  std::string image_;
  std::unique_ptr<LoopDevice> loop_;
  std::unique_ptr<Machine> machine_;
  FileHandle file_;
};

TEST_P(SectorReads, ReadTheImageBytesAtAnySectorAndSize) {
  struct Case {
    std::int64_t sector;
    std::size_t bytes;
  };
  // single sectors inside and across logical sectors, a 64 KiB chunk, the last sector
  for (const Case c : {Case{0, 512}, Case{7, 512}, Case{9, 512}, Case{7, 1024}, Case{13, 4096}, Case{128, 65536},
                       Case{static_cast<std::int64_t>(kSectors) - 1, 512}}) {
    SCOPED_TRACE(c.sector);
    bool ok = false;
    const auto got = Read(c.sector, c.bytes, ok);
    ASSERT_TRUE(ok) << GetLastError();
    for (std::size_t k = 0; k < c.bytes / 512; ++k)
      ASSERT_EQ(std::memcmp(got.data() + k * 512, SectorPattern(static_cast<std::uint64_t>(c.sector) + k).data(), 512), 0)
          << "sector " << c.sector + static_cast<std::int64_t>(k);
  }
  // an aligned caller buffer is read into directly
  alignas(4096) static std::uint8_t aligned[8192];
  std::uint32_t got = 0;
  ASSERT_TRUE(file_->SetFilePointer(64 * 512));
  ASSERT_TRUE(file_->ReadFile(aligned, got));
  EXPECT_EQ(std::memcmp(aligned, SectorPattern(64).data(), 512), 0);
  EXPECT_EQ(std::memcmp(aligned + 8192 - 512, SectorPattern(79).data(), 512), 0);
}

TEST_P(SectorReads, NeverFromThePageCache) {
  auto* d = dynamic_cast<linux_backend::DeviceFile*>(file_.get());
  ASSERT_NE(d, nullptr);
  EXPECT_NE(::fcntl(d->Fd(), F_GETFL) & O_DIRECT, 0);
  EXPECT_EQ(::fcntl(d->Fd(), F_GETFL) & O_ACCMODE, O_RDONLY);
  bool ok = false;
  ASSERT_EQ(Read(100, 512, ok), SectorPattern(100));
  ASSERT_TRUE(ok);
  // Change the medium behind the device: a cached read would still see the old bytes.
  WriteAt(image_, 100 * 512, SectorPattern(9999));
  EXPECT_EQ(Read(100, 512, ok), SectorPattern(9999));
}

TEST_P(SectorReads, EndOfDeviceAndMisalignedRequests) {
  bool ok = false;
  Read(static_cast<std::int64_t>(kSectors) - 1, 1024, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
  Read(static_cast<std::int64_t>(kSectors), 512, ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(GetLastError(), ERROR_SECTOR_NOT_FOUND);
  std::vector<std::uint8_t> buf(512);
  std::uint32_t got = 0;
  ASSERT_TRUE(file_->SetFilePointer(100));
  EXPECT_FALSE(file_->ReadFile(buf, got));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  ASSERT_TRUE(file_->SetFilePointer(512));
  EXPECT_FALSE(file_->ReadFile(std::span(buf).first(100), got));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_P(SectorReads, CountersFollowTheReads) {
  DiskPerformance before{}, after{};
  ASSERT_TRUE(QueryLayout(*file_, IOCTL_DISK_PERFORMANCE, before));
  bool ok = false;
  for (int i = 0; i < 16; ++i) Read(1024 + 128 * i, 65536, ok);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(QueryLayout(*file_, IOCTL_DISK_PERFORMANCE, after));
  EXPECT_GE(after.BytesRead.get() - before.BytesRead.get(), 16 * 65536);
  EXPECT_GE(after.ReadCount.get() - before.ReadCount.get(), 16u);
  EXPECT_EQ(after.QueueDepth.get(), 0u);  // nothing in flight between requests
  EXPECT_EQ(file_->QueueDepth(), 0u);
  EXPECT_GT(after.QueryTime.get(), before.QueryTime.get() - 1);
  EXPECT_GT(after.QueryTime.get(), 116444736000000000);  // a FILETIME after 1970
}

// Queued reads where the disk has 512-byte sectors; none where it has larger ones (the
// caller then reads with ReadFile). Both kernel interfaces behind the reader answer alike.
void ExerciseTwoQueuedReads(QueuedReader& reader) {
  ASSERT_TRUE(reader.Submit(0, 1048576));
  ASSERT_TRUE(reader.Submit(512, 4096));
  EXPECT_FALSE(reader.Submit(8192, 512));  // two are queued already
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (std::uint32_t bytes : {1048576u, 4096u}) {
    const QueuedRead read = reader.Complete();
    EXPECT_TRUE(read.Ok) << read.Error;
    EXPECT_EQ(read.Bytes, bytes);
  }
  // A read past the end queued behind a good one: each gets its own answer, in order.
  ASSERT_TRUE(reader.Submit(static_cast<std::int64_t>(kSectors - 2) * 512, 1024));
  ASSERT_TRUE(reader.Submit(static_cast<std::int64_t>(kSectors - 1) * 512, 1024));  // runs past the end
  EXPECT_TRUE(reader.Complete().Ok);
  const QueuedRead past = reader.Complete();
  EXPECT_FALSE(past.Ok);
  EXPECT_EQ(past.Error, ERROR_SECTOR_NOT_FOUND);
  EXPECT_EQ(reader.Complete().Error, ERROR_INVALID_PARAMETER);  // nothing is queued
  EXPECT_FALSE(reader.Submit(100, 512));  // not at a sector
  ASSERT_TRUE(reader.Submit(0, 65536));  // left in flight: the reader waits for it when it goes
}

TEST_P(SectorReads, QueuedReads) {
  auto reader = file_->OpenQueuedReader(2, 1048576);
  auto alone = file_->OpenQueuedReader(1, 65536);
  if (GetParam() != 512) {
    EXPECT_EQ(reader, nullptr);
    EXPECT_EQ(alone, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_FUNCTION);
    return;
  }
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->Depth(), 2u);
  EXPECT_EQ(file_->OpenQueuedReader(4, 65536)->Depth(), 4u);  // a loop device takes many at once
  {
    SCOPED_TRACE("io_uring");
    EXPECT_NE(dynamic_cast<linux_backend::UringReader*>(reader.get()), nullptr);
    ExerciseTwoQueuedReads(*reader);
  }
  auto* d = dynamic_cast<linux_backend::DeviceFile*>(file_.get());
  ASSERT_NE(d, nullptr);
  const linux_backend::DiskIdentity disk{"/sys/block/" + loop_->Name(), 0, true};
  {
    SCOPED_TRACE("native AIO, where io_uring is not offered");
    auto aio = linux_backend::AioReader::Open(d->Fd(), disk, 2, 1048576);
    ASSERT_NE(aio, nullptr);
    ExerciseTwoQueuedReads(*aio);
  }
  // One read at a time, into a registered buffer (root has the locked memory for it).
  ASSERT_NE(alone, nullptr);
  ASSERT_TRUE(alone->Submit(128 * 512, 65536));
  EXPECT_FALSE(alone->Submit(0, 512));
  const QueuedRead read = alone->Complete();
  EXPECT_TRUE(read.Ok) << read.Error;
  EXPECT_EQ(read.Bytes, 65536u);
  EXPECT_FALSE(alone->Submit(0, 131072));  // larger than its buffer
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The queue depth a reader may use follows what the disk takes at once, so that no two of
// its reads wait in the kernel's queue together (where they would be merged).
TEST(QueuedReadDepth, FollowsTheRequestsTheDiskTakesAtOnce) {
  struct Case {
    const char* name;
    const char* queueDepth;  // device/queue_depth, nullptr: none
    const char* tags;        // mq/0/nr_tags, nullptr: none
    std::uint32_t slots;
  };
  const Case cases[] = {
      {"a USB bridge", "1", "1", 1},        {"SATA with NCQ", "32", "1", 32},
      {"a loop device", nullptr, "128", 128}, {"sysfs says nothing", nullptr, nullptr, 1},
      {"unreadable numbers", "x", "-3", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto put = [&](const std::string& name, const char* text) {
      if (text == nullptr) return;
      const std::filesystem::path path = dir.Path() + name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << text << "\n";
    };
    put("/device/queue_depth", c.queueDepth);
    put("/mq/0/nr_tags", c.tags);
    EXPECT_EQ(linux_backend::DiskRequestSlots(dir.Path()), c.slots);
  }
  EXPECT_EQ(linux_backend::UsableQueueDepth(4, 1), 2u);  // one on the disk, one waiting
  EXPECT_EQ(linux_backend::UsableQueueDepth(4, 32), 4u);
  EXPECT_EQ(linux_backend::UsableQueueDepth(2, 1), 2u);
  EXPECT_EQ(linux_backend::UsableQueueDepth(1, 1), 1u);
}

INSTANTIATE_TEST_SUITE_P(LogicalSectorSizes, SectorReads, ::testing::Values(512u, 4096u),
                         [](const auto& info) { return "Sector" + std::to_string(info.param); });

// A disk whose backing file cannot be reached any more is gone, not bad: after an EIO the
// read error says so.
TEST(DeviceGone, ALoopDeviceWhoseBackingFileIsOutOfReachIsGone) {
  if (auto why = testsupport::LoopDevicesUnavailable()) GTEST_SKIP() << *why;
  TempDir dir;
  const std::string mnt = dir.Path() + "/store";
  testsupport::Mount store("tmpfs", mnt, "size=16m", "tmpfs");
  if (!store.Ok()) DRVPROBE_SETUP_FAILED("cannot mount a tmpfs");
  WriteAt(mnt + "/disk.img", 0, std::vector<std::uint8_t>(1 << 20, 0x5A));
  LoopDevice loop(mnt + "/disk.img", 512, false);
  if (loop.Node().empty()) DRVPROBE_SETUP_FAILED("no loop device: " << loop.Error());
  struct stat st {};
  ASSERT_EQ(::stat(loop.Node().c_str(), &st), 0);
  const linux_backend::DiskIdentity disk{"/sys/block/" + loop.Name(), st.st_rdev, true};

  EXPECT_FALSE(linux_backend::DiskIsGone(disk));
  EXPECT_EQ(linux_backend::ReadErrorOf(EIO, disk), ERROR_CRC);
  EXPECT_EQ(linux_backend::ReadErrorOf(ENODATA, disk), ERROR_CRC);
  EXPECT_EQ(linux_backend::ReadErrorOf(EILSEQ, disk), ERROR_CRC);
  EXPECT_EQ(linux_backend::ReadErrorOf(ENODEV, disk), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(linux_backend::ReadErrorOf(ENXIO, disk), ERROR_DEVICE_NOT_CONNECTED);

  ASSERT_EQ(Shell("umount -l '" + mnt + "'").Status, 0);  // the file system holding the image goes away
  EXPECT_TRUE(linux_backend::DiskIsGone(disk));
  EXPECT_EQ(linux_backend::ReadErrorOf(EIO, disk), ERROR_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(ClassifyReadError(linux_backend::ReadErrorOf(EIO, disk)), ReadFailure::DeviceGone);

  const linux_backend::DiskIdentity vanished{"/sys/block/no-such-disk", 0, false};
  EXPECT_EQ(linux_backend::ReadErrorOf(EIO, vanished), ERROR_DEVICE_NOT_CONNECTED);
}

}  // namespace
