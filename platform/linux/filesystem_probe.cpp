#include "platform/linux/filesystem_probe.h"

#include <blkid/blkid.h>
#include <fcntl.h>

#include <cerrno>

#include <array>
#include <cctype>
#include <memory>
#include <string_view>

namespace platform::linux_backend {

namespace {

struct ProbeFree {
  void operator()(blkid_struct_probe* p) const { blkid_free_probe(p); }
};

std::string Lookup(blkid_probe pr, const char* name) {
  const char* data = nullptr;
  std::size_t len = 0;
  if (blkid_probe_lookup_value(pr, name, &data, &len) != 0 || data == nullptr) return {};
  std::string v(data, len);
  while (!v.empty() && v.back() == '\0') v.pop_back();
  return v;
}

struct FsName {
  std::string_view Type;
  std::string_view Version;  // empty: any
  std::string_view Windows;
  std::uint8_t MbrType;
};
// Names and partition types of the file systems Windows knows by its own names.
constexpr std::array<FsName, 12> kFileSystems = {{
    {"vfat", "FAT32", "FAT32", 0x0C},
    {"vfat", "FAT16", "FAT", 0x06},
    {"vfat", "FAT12", "FAT", 0x01},
    {"vfat", "", "FAT", 0x06},
    {"msdos", "", "FAT", 0x06},
    {"ntfs", "", "NTFS", 0x07},
    {"exfat", "", "exFAT", 0x07},
    {"iso9660", "", "CDFS", 0x96},
    {"udf", "", "UDF", 0x07},
    {"swap", "", "swap", 0x82},
    {"LVM2_member", "", "LVM2_member", 0x8E},
    {"linux_raid_member", "", "linux_raid_member", 0xFD},
}};

const FsName* Find(const FileSystemInfo& fs) {
  for (const auto& f : kFileSystems)
    if (f.Type == fs.Type && (f.Version.empty() || f.Version == fs.Version)) return &f;
  return nullptr;
}

// Mount types whose name differs from the probed one.
struct MountName {
  std::string_view Mount;
  std::string_view Windows;
};
constexpr std::array<MountName, 6> kMountNames = {{
    {"vfat", "FAT"}, {"msdos", "FAT"}, {"ntfs", "NTFS"}, {"ntfs3", "NTFS"}, {"exfat", "exFAT"}, {"iso9660", "CDFS"},
}};

// The signatures looked for. Each of them sits in the first 68 KiB of a volume (the window
// read first), apart from the labels of FAT, exFAT and NTFS, read from their root
// directory or master file table. Left out on purpose: probers that read far into a volume
// to look for something that is rarely there (ZFS reads 256 KiB at the start and 512 KiB at
// the end, LUKS2 scans for a backup header up to 4 MiB in, RAID metadata lies at the end);
// on a failing disk such reads reach the file system's own tables. RAID members and
// encrypted partitions are told by their partition type or udev's record instead.
const char* const kProbedTypes[] = {"vfat",    "ntfs", "exfat",   "ext2",     "ext3", "ext4",  "ext4dev", "jbd",
                                    "xfs",     "btrfs", "iso9660", "udf",     "jfs",  "f2fs",  "hfsplus", "hfs",
                                    "apfs",    "swap", "LVM2_member", nullptr};

}  // namespace

UniqueFd OpenForProbing(const std::string& devNode) {
  UniqueFd fd(::open(devNode.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.Valid()) {
    const int saved = errno;
    (void)::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_DONTNEED);  // clean pages only; nothing is written
    // Read-ahead off for this open file only (the device's own setting is left alone): a
    // probe of 1 KiB must not become a read of 128 KiB across a bad sector.
    (void)::posix_fadvise(fd.Get(), 0, 0, POSIX_FADV_RANDOM);
    errno = saved;
  }
  return fd;
}

ProbeOutcome ProbeSuperblocks(int fd, std::int64_t offset, std::int64_t length) {
  ProbeOutcome out;
  std::unique_ptr<blkid_struct_probe, ProbeFree> pr(blkid_new_probe());
  if (!pr || blkid_probe_set_device(pr.get(), fd, offset, length) != 0) {
    out.Status = ProbeStatus::Unreadable;
    return out;
  }
  blkid_probe_enable_superblocks(pr.get(), 1);
  blkid_probe_set_superblocks_flags(pr.get(), BLKID_SUBLKS_LABEL | BLKID_SUBLKS_UUID | BLKID_SUBLKS_TYPE |
                                                  BLKID_SUBLKS_USAGE | BLKID_SUBLKS_VERSION | BLKID_SUBLKS_SECTYPE);
  blkid_probe_filter_superblocks_type(pr.get(), BLKID_FLTR_ONLYIN, const_cast<char**>(kProbedTypes));
  blkid_probe_enable_partitions(pr.get(), 0);
  blkid_probe_enable_topology(pr.get(), 0);
  errno = 0;
  const int rc = blkid_do_safeprobe(pr.get());
  if (rc == -1) {
    out.Status = ProbeStatus::Unreadable;
    return out;
  }
  if (rc != 0) return out;  // nothing, or two signatures that contradict each other
  FileSystemInfo& fs = out.FileSystem;
  fs.Type = Lookup(pr.get(), "TYPE");
  if (fs.Type.empty()) return out;
  fs.Version = Lookup(pr.get(), "VERSION");
  fs.Label = Lookup(pr.get(), "LABEL");
  fs.Uuid = Lookup(pr.get(), "UUID");
  fs.Usage = Lookup(pr.get(), "USAGE");
  if (fs.Type == "vfat" && fs.Version.empty()) fs.Version = Lookup(pr.get(), "SEC_TYPE") == "msdos" ? "FAT16" : "";
  out.Status = ProbeStatus::Found;
  return out;
}

std::string WindowsFileSystemName(const FileSystemInfo& fs) {
  if (const FsName* f = Find(fs)) return std::string(f->Windows);
  return fs.Type;
}

std::string WindowsFileSystemNameOfMountType(const std::string& mountType) {
  for (const auto& m : kMountNames)
    if (m.Mount == mountType) return std::string(m.Windows);
  return mountType;
}

std::uint32_t SerialFromUuid(const std::string& uuid) {
  std::string hex;
  for (char c : uuid)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex += c;
  if (hex.empty()) return 0;
  const std::string digits = hex.size() <= 16 ? hex.substr(hex.size() >= 8 ? hex.size() - 8 : 0) : hex.substr(0, 8);
  return static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
}

std::uint8_t MbrTypeOfFileSystem(const FileSystemInfo& fs) {
  if (const FsName* f = Find(fs)) return f->MbrType;
  return fs.Usage == "filesystem" ? 0x83 : 0x00;
}

}  // namespace platform::linux_backend
