// badsector_fs: a FUSE file system serving one read-only file, disk.img, whose reads fail
// with EIO when they touch chosen 512-byte sectors and can be slowed in chosen ranges.
// Attached as a loop device (losetup --direct-io=on -r) it is a block device with real bad
// sectors, for scanning tests.
//
//   badsector_fs MOUNTPOINT (--size BYTES | --image FILE) [--bad S[-E],...] [--slow S-E:MS,...]
//                [--fsname NAME]
//
// Serves in the foreground until unmounted (fusermount3 -u MOUNTPOINT) or killed. Every
// sector holds its own number as a little-endian 64-bit value, repeated; with --image the
// bytes are those of FILE (opened read-only; a formatted image with files on it).
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kFileName = "disk.img";
constexpr std::int64_t kSector = 512;

struct Range {
  std::int64_t first, last;  // inclusive sector numbers
  unsigned ms = 0;
};

struct Config {
  std::int64_t size = 0;
  std::vector<Range> bad;
  std::vector<Range> slow;
  int image = -1;  // the served bytes, when an image file is given
} g_config;

bool ParseRanges(const std::string& text, std::vector<Range>& out, bool withMs) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find(',', pos);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(pos, end - pos);
    Range r{};
    char* rest = nullptr;
    r.first = std::strtoll(item.c_str(), &rest, 10);
    r.last = r.first;
    if (*rest == '-') r.last = std::strtoll(rest + 1, &rest, 10);
    if (withMs) {
      if (*rest != ':') return false;
      r.ms = static_cast<unsigned>(std::strtoul(rest + 1, &rest, 10));
    }
    if (*rest != '\0' || r.first < 0 || r.last < r.first) return false;
    out.push_back(r);
    pos = end + 1;
  }
  return true;
}

bool Overlaps(const Range& r, std::int64_t first, std::int64_t last) { return r.first <= last && first <= r.last; }

int GetAttr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0555;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path + 1, kFileName) != 0) return -ENOENT;
  st->st_mode = S_IFREG | 0444;
  st->st_nlink = 1;
  st->st_size = g_config.size;
  st->st_blksize = kSector;
  st->st_blocks = g_config.size / 512;
  return 0;
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*, fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, "..", nullptr, 0, fuse_fill_dir_flags{});
  fill(buffer, kFileName, nullptr, 0, fuse_fill_dir_flags{});
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  if (std::strcmp(path + 1, kFileName) != 0) return -ENOENT;
  if ((fi->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  fi->direct_io = 1;  // every read reaches us with its own offset and size: no page cache
  fi->keep_cache = 0;
  return 0;
}

int Read(const char* path, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  if (std::strcmp(path + 1, kFileName) != 0) return -ENOENT;
  if (offset >= g_config.size || size == 0) return 0;
  if (static_cast<std::int64_t>(offset + size) > g_config.size) size = static_cast<size_t>(g_config.size - offset);
  const std::int64_t first = offset / kSector;
  const std::int64_t last = (offset + static_cast<std::int64_t>(size) - 1) / kSector;
  for (const Range& r : g_config.slow)
    if (Overlaps(r, first, last)) std::this_thread::sleep_for(std::chrono::milliseconds(r.ms));
  for (const Range& r : g_config.bad)
    if (Overlaps(r, first, last)) return -EIO;
  if (g_config.image >= 0) {
    const ssize_t got = ::pread(g_config.image, buffer, size, offset);
    return got < 0 ? -EIO : static_cast<int>(got);
  }
  for (std::size_t i = 0; i < size; ++i) {
    const std::uint64_t at = static_cast<std::uint64_t>(offset) + i;
    const std::uint64_t sector = at / kSector;
    buffer[i] = static_cast<char>(sector >> (8 * (at % 8)));
  }
  return static_cast<int>(size);
}

void* Init(fuse_conn_info*, fuse_config* config) {
  config->direct_io = 1;
  config->kernel_cache = 0;
  return nullptr;
}

void Usage() {
  std::fprintf(stderr, "usage: badsector_fs MOUNTPOINT (--size BYTES | --image FILE) [--bad S[-E],...] [--slow S-E:MS,...]\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  std::string fsname = "badsector_fs";
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    const std::string v = argv[++i];
    bool ok = true;
    if (a == "--size") {
      g_config.size = std::strtoll(v.c_str(), nullptr, 10);
      ok = g_config.size > 0 && g_config.size % kSector == 0;
    } else if (a == "--image") {
      g_config.image = ::open(v.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ok = g_config.image >= 0 && ::fstat(g_config.image, &st) == 0 && st.st_size > 0 && st.st_size % kSector == 0;
      if (ok) g_config.size = st.st_size;
    } else if (a == "--bad") {
      ok = ParseRanges(v, g_config.bad, false);
    } else if (a == "--slow") {
      ok = ParseRanges(v, g_config.slow, true);
    } else if (a == "--fsname") {
      // The name the mount table shows as its source: any text a FUSE server likes.
      ok = !v.empty() && v.find(',') == std::string::npos;
      fsname = v;
    } else {
      ok = false;
    }
    if (!ok) {
      std::fprintf(stderr, "badsector_fs: bad value for %s: %s\n", a.c_str(), v.c_str());
      Usage();
      return 2;
    }
  }
  if (g_config.size <= 0) {
    Usage();
    return 2;
  }
  fuse_operations ops{};
  ops.init = Init;
  ops.getattr = GetAttr;
  ops.readdir = ReadDir;
  ops.open = Open;
  ops.read = Read;
  std::string options = "ro,fsname=" + fsname;
  char* fuseArgs[] = {argv[0], argv[1], const_cast<char*>("-f"), const_cast<char*>("-s"), const_cast<char*>("-o"),
                      options.data(), nullptr};
  return fuse_main(6, fuseArgs, &ops, nullptr);
}
