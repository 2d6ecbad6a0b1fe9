#include "platform/linux/open_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "platform/linux/bounded_task.h"
#include "platform/linux/proc_reading.h"
#include "platform/linux/unique_fd.h"

namespace platform::linux_backend {

namespace {

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

struct MapsEntry {
  dev_t Dev = 0;
  ino_t Inode = 0;
};

std::optional<MapsEntry> ParseMapsLine(const std::string& line) {
  std::istringstream fields(line);
  std::string range, perms, offset, dev, inode;
  if (!(fields >> range >> perms >> offset >> dev >> inode)) return std::nullopt;
  const auto colon = dev.find(':');
  if (colon == std::string::npos) return std::nullopt;
  char* end = nullptr;
  const unsigned long major = std::strtoul(dev.c_str(), &end, 16);
  if (end != dev.c_str() + colon) return std::nullopt;
  const unsigned long minor = std::strtoul(dev.c_str() + colon + 1, &end, 16);
  if (*end != 0) return std::nullopt;
  const unsigned long long ino = std::strtoull(inode.c_str(), &end, 10);
  if (*end != 0) return std::nullopt;
  return MapsEntry{::makedev(major, minor), static_cast<ino_t>(ino)};
}

// Why the scan cannot finish; thrown no further than the scan itself.
struct Unreadable {
  std::string Why;
};

class HolderScanner {
 public:
  HolderScanner(std::vector<DiskPiece> pieces, ScanPlaces places)
      : pieces_(std::move(pieces)), places_(std::move(places)) {
    for (const auto& p : pieces_) {
      struct stat st {};
      // The node in /dev, for maps of the device itself (a map names the node's inode).
      if (!p.DevNode.empty() && ::stat(p.DevNode.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
        nodes_.push_back({st.st_dev, st.st_ino});
      else
        nodes_.push_back({});
    }
  }

  HolderScan Run(TaskProgress& progress) {
    HolderScan out;
    try {
      progress.At("the mount table");
      ReadOwnNamespace();
    } catch (const Unreadable& u) {
      out.Incomplete = u.Why;
      return out;
    }
    for (long pid : ProcessIds(places_.Proc)) {
      if (progress.Abandoned()) break;
      progress.At("process " + std::to_string(pid));
      try {
        if (auto held = ExamineProcess(pid)) out.Holders.push_back({ProcessLabel(places_.Proc, pid), *held});
      } catch (const Unreadable& u) {
        out.Unexamined.push_back(ProcessLabel(places_.Proc, pid) + ": " + u.Why);
      }
    }
    progress.At("the loop devices");
    LoopHolders(out);
    return out;
  }

 private:
  using Held = std::optional<std::string>;

  // `what` is empty for the entries of the process being examined: the process is named.
  [[noreturn]] static void Fail(const std::string& what, int err) {
    throw Unreadable{what.empty() ? std::string(std::strerror(err)) : "cannot read " + what + ": " + std::strerror(err)};
  }

  // nullopt when the entry is gone (the process ended meanwhile).
  static std::optional<std::string> Need(const ProcRead& read, const std::string& what) {
    if (read.Text || read.Gone()) return read.Text;
    Fail(what, read.Error);
  }

  void AddMounts(const std::string& mountinfo) {
    for (auto& m : ParseMountViews(mountinfo)) {
      if (const int p = PieceOfMount(m, pieces_); p >= 0) diskFileSystems_.emplace(m.Dev, p);
      mounts_.emplace(m.Id, std::move(m));
    }
  }

  void ReadOwnNamespace() {
    ownNamespace_ = ReadProcLink(places_.Proc + "/self/ns/mnt").Text.value_or("");
    const auto text = Need(ReadProcFile(places_.Proc + "/self/mountinfo"), "this process's mount table");
    if (!text) Fail("this process's mount table", ENOENT);
    seenNamespaces_.insert(ownNamespace_);
    for (const auto& m : ParseMountViews(*text))
      if (PieceOfMount(m, pieces_) >= 0) ownGroups_.insert(m.SharedGroups.begin(), m.SharedGroups.end());
    AddMounts(*text);
  }

  // A mount of the disk that our unmounts reach (a peer or a slave of one of ours) goes with
  // them; any other keeps the file system alive.
  bool GoesWithOurs(const MountView& m) const {
    for (int g : m.SharedGroups)
      if (ownGroups_.count(g)) return true;
    for (int g : m.MasterGroups)
      if (ownGroups_.count(g)) return true;
    return false;
  }

  Held PieceName(int piece) const {
    if (piece < 0) return std::nullopt;
    return pieces_[static_cast<std::size_t>(piece)].DevNode;
  }

  Held ExamineProcess(long pid) {
    const std::string dir = places_.Proc + "/" + std::to_string(pid);
    const std::string who;  // the process is named by the caller
    const auto ns = Need(ReadProcLink(dir + "/ns/mnt"), who);
    if (!ns) return std::nullopt;
    Held held;
    if (!seenNamespaces_.count(*ns)) {
      // Read once per namespace; a process that ends first leaves it to the next one in it.
      const auto text = Need(ReadProcFile(dir + "/mountinfo"), who);
      if (!text) return std::nullopt;
      seenNamespaces_.insert(*ns);
      for (const auto& m : ParseMountViews(*text))
        if (!held && !GoesWithOurs(m)) held = PieceName(PieceOfMount(m, pieces_));
      AddMounts(*text);
    }
    for (const char* link : {"/cwd", "/root", "/exe"})
      if (!held) held = ExamineLink(dir + link, who);
    if (std::unique_ptr<DIR, DirCloser> fds(::opendir((dir + "/fd").c_str())); fds) {
      while (const dirent* e = ::readdir(fds.get()))
        if (!held && e->d_name[0] != '.') held = ExamineLink(dir + "/fd/" + e->d_name, who);
    } else if (errno != ENOENT && errno != ESRCH) {
      Fail(who, errno);
    }
    if (!held) held = ExamineMaps(dir + "/maps", who);
    return held;
  }

  // A /proc link (a descriptor, the working or root folder, the program): its mount is told
  // by the mount id of a path-only descriptor of it, which the kernel hands out without
  // asking the file system; only a file on a local file system is asked for its device
  // number, to find the disk's own block devices.
  Held ExamineLink(const std::string& link, const std::string& who) {
    const auto target = Need(ReadProcLink(link), who);
    if (!target || target->empty() || target->front() != '/') return std::nullopt;  // pipes, sockets, gone
    UniqueFd fd(::open(link.c_str(), O_PATH | O_CLOEXEC));
    if (!fd.Valid()) {
      if (errno == ENOENT || errno == ESRCH) return std::nullopt;
      Fail(who, errno);
    }
    const auto info = ReadProcFile("/proc/self/fdinfo/" + std::to_string(fd.Get()));
    const auto mount = mounts_.find(info.Text ? MountIdOfFdInfo(*info.Text) : -1);
    if (mount == mounts_.end()) return std::nullopt;  // an internal mount: memfd, shared memory
    if (auto held = PieceName(PieceOfMount(mount->second, pieces_))) return held;
    if (MayWaitOnAServer(mount->second.FsType)) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.Get(), &st) != 0 || !S_ISBLK(st.st_mode)) return std::nullopt;
    return PieceName(PieceOfDevice(st.st_rdev));
  }

  Held ExamineMaps(const std::string& path, const std::string& who) {
    const auto text = Need(ReadProcFile(path), who);
    if (!text) return std::nullopt;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
      const auto e = ParseMapsLine(line);
      if (!e || e->Inode == 0) continue;
      for (std::size_t i = 0; i < pieces_.size(); ++i)
        if (nodes_[i].Inode != 0 && nodes_[i].Dev == e->Dev && nodes_[i].Inode == e->Inode) return pieces_[i].DevNode;
      if (auto held = PieceName(PieceOfFileSystem(e->Dev))) return held;
    }
    return std::nullopt;
  }

  int PieceOfDevice(dev_t dev) const {
    for (std::size_t i = 0; i < pieces_.size(); ++i)
      if (pieces_[i].Dev == dev) return static_cast<int>(i);
    return -1;
  }

  // The piece a file system's device number belongs to, in any namespace seen.
  int PieceOfFileSystem(dev_t dev) const {
    if (int p = PieceOfDevice(dev); p >= 0) return p;
    const auto found = diskFileSystems_.find(dev);
    return found == diskFileSystems_.end() ? -1 : found->second;
  }

  void LoopHolders(HolderScan& out) {
    std::unique_ptr<DIR, DirCloser> d(::opendir(places_.SysBlock.c_str()));
    if (!d) return;
    std::vector<std::string> loops;
    while (const dirent* e = ::readdir(d.get()))
      if (std::strncmp(e->d_name, "loop", 4) == 0) loops.emplace_back(e->d_name);
    std::sort(loops.begin(), loops.end());
    for (const auto& name : loops) {
      const auto backing = ReadProcFile(places_.SysBlock + "/" + name + "/loop/backing_file");
      if (!backing.Text) continue;  // not bound to a file
      std::string file = *backing.Text;
      while (!file.empty() && file.back() == '\n') file.pop_back();
      const std::string node = places_.Dev + "/" + name;
      UniqueFd fd(::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      loop_info64 info{};
      if (!fd.Valid() || ::ioctl(fd.Get(), LOOP_GET_STATUS64, &info) != 0) {
        if (errno != ENXIO) out.Unexamined.push_back(node + " (" + file + "): " + std::strerror(errno));
        continue;  // ENXIO: it let go of its file meanwhile
      }
      struct stat st {};
      if (::fstat(fd.Get(), &st) == 0 && PieceOfDevice(st.st_rdev) >= 0) continue;  // the disk itself
      int piece = PieceOfDevice(static_cast<dev_t>(info.lo_rdevice));
      if (piece < 0) piece = PieceOfFileSystem(static_cast<dev_t>(info.lo_device));
      if (auto held = PieceName(piece)) out.Holders.push_back({node + " (" + file + ")", *held});
    }
  }

  struct NodeIdentity {
    dev_t Dev = 0;
    ino_t Inode = 0;
  };

  std::vector<DiskPiece> pieces_;
  ScanPlaces places_;
  std::vector<NodeIdentity> nodes_;
  std::map<int, MountView> mounts_;  // by mount id: the same in every namespace
  std::map<dev_t, int> diskFileSystems_;  // device number of a file system on the disk -> piece
  std::set<std::string> seenNamespaces_;
  std::string ownNamespace_;
  std::set<int> ownGroups_;
};

}  // namespace

dev_t MappedDevice(const std::string& mapsLine) {
  const auto e = ParseMapsLine(mapsLine);
  return e ? e->Dev : 0;
}

HolderScan FindDiskHolders(const std::vector<DiskPiece>& pieces, const ScanPlaces& places,
                           std::chrono::milliseconds budget) {
  std::string stuckAt;
  auto result = RunWithin<HolderScan>(
      budget, [scanner = HolderScanner(pieces, places)](TaskProgress& progress) mutable { return scanner.Run(progress); },
      stuckAt);
  if (result) return std::move(*result);
  HolderScan late;
  late.Incomplete = "the programs using it could not all be examined within " +
                    std::to_string(budget.count() / 1000) + " s (still reading " + stuckAt + ")";
  return late;
}

}  // namespace platform::linux_backend
