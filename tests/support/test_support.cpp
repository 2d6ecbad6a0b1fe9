/*
 * Gives tests temporary folders, loop devices and mounts as objects that undo their work when
 * destroyed, mostly by running system tools through Shell. Declare them in the order folder, loop
 * device, mount: destruction runs backwards, so the mount goes before its device and the device
 * before the folder that holds the image. LoopDevicesUnavailable tells beforehand whether this can
 * work here. WriteAt and SectorPattern prepare image contents that can be recognised later.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

namespace testsupport {

CommandResult Shell(const std::string& command) {
  CommandResult r;
  const std::string line = command + " 2>&1";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(line.c_str(), "r"), &::pclose);
  if (!pipe) return r;
  char chunk[4096];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) r.Output.append(chunk, n);
  // The pointer is released first so that pclose runs only once, here, where its status is needed.
  const int status = ::pclose(pipe.release());
  r.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  while (!r.Output.empty() && (r.Output.back() == '\n' || r.Output.back() == ' ')) r.Output.pop_back();
  return r;
}

std::optional<std::string> LoopDevicesUnavailable() {
  if (::geteuid() != 0) return "needs root to attach loop devices";
  if (::access("/dev/loop-control", F_OK) != 0) return "no /dev/loop-control: loop devices unavailable";
  for (const char* tool : {"losetup", "partx", "sfdisk", "mkfs.ext4", "mkfs.vfat"})
    if (Shell(std::string("command -v ") + tool).Status != 0) return std::string("missing tool: ") + tool;
  return std::nullopt;
}

TempDir::TempDir() {
  char templ[] = "/tmp/drvprobe-linux-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so the array must be writable. On
  // failure path_ stays empty and the destructor removes nothing.
  if (::mkdtemp(templ) != nullptr) path_ = templ;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports failure instead of throwing out of a destructor.
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

LoopDevice::LoopDevice(const std::string& image, const LoopOptions& options) {
  std::string flags = options.SectorSize != 512 ? " --sector-size " + std::to_string(options.SectorSize) : "";
  if (options.DirectIo) flags += " --direct-io=on";
  if (options.ReadOnly) flags += " -r";
  // Other test runs may take loop devices at the same moment: retry a lost race.
  for (int attempt = 0; attempt < 5 && node_.empty(); ++attempt) {
    const auto r = Shell("losetup -f --show" + flags + " '" + image + "'");
    // Shell merges stderr into the output, so the text must also begin like a device node before
    // it is accepted.
    if (r.Status == 0 && r.Output.rfind("/dev/loop", 0) == 0) node_ = r.Output;
    else error_ = r.Output;
  }
  if (node_.empty()) return;
  if (options.AddPartitions) {
    // The kernel has no partition parsers for loop devices here; partx adds the nodes,
    // after dropping any a earlier user of this loop device left behind.
    Shell("partx -d " + node_);
    const auto r = Shell("partx -a " + node_);
    // An image without partitions is allowed, so that message is not kept as an error.
    if (r.Status != 0 && r.Output.find("No partition") == std::string::npos) error_ = r.Output;
    Shell("udevadm settle 2>/dev/null; true");
  }
}

LoopDevice::~LoopDevice() {
  if (node_.empty()) return;
  Shell("partx -d " + node_);  // detaching leaves added partitions in place
  Shell("losetup -d " + node_);
}

// Drops the five characters of "/dev/": /dev/loop3 becomes loop3.
std::string LoopDevice::Name() const { return node_.empty() ? "" : node_.substr(5); }

Mount::Mount(const std::string& source, const std::string& dir, const std::string& options, const std::string& type)
    : dir_(dir) {
  std::filesystem::create_directories(dir);
  ok_ = Shell("mount " + (type.empty() ? "" : "-t " + type + " ") + (options.empty() ? "" : "-o " + options + " ") +
              source + " '" + dir + "'")
            .Status == 0;
}

Mount::~Mount() {
  // Unmounts only what this object mounted; if the folder is busy, the lazy form detaches it now
  // and finishes later.
  if (ok_) Shell("umount '" + dir_ + "' || umount -l '" + dir_ + "'");
}

void WriteAt(const std::string& file, std::uint64_t offset, const std::vector<std::uint8_t>& bytes) {
  // Creates the file if needed but does not truncate it, so bytes outside the written range stay
  // as they are.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
  ::close(fd);
}

std::vector<std::uint8_t> SectorPattern(std::uint64_t sector, std::size_t bytes) {
  std::vector<std::uint8_t> v(bytes);
  // Without i / 256 the pattern would repeat every 256 bytes, as 7 * 256 is 0 modulo 256. Sector 1
  // starts with 131, 138, and its byte 256 is 132. The sector number counts only modulo 256, so
  // sectors 0 and 256 look the same.
  for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<std::uint8_t>((sector * 131 + i * 7 + i / 256) & 0xFF);
  return v;
}

}  // namespace testsupport
