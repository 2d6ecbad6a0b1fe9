/*
 * Holds the default answers for backends that do not override a request, and the helpers that
 * build folder chains and their letter paths. Most defaults fail with ERROR_INVALID_FUNCTION; the
 * folder ones turn the chain into a path and call the path-based requests.
 */
#include "platform/machine.h"

#include <time.h>

#include <cerrno>

namespace platform {

std::string RootOf(char letter) { return std::string(1, letter) + ":\\"; }
std::optional<std::uint32_t> File::QueueDepth() {
  DiskPerformance performance{};
  if (!QueryLayout(*this, IOCTL_DISK_PERFORMANCE, performance)) return std::nullopt;
  return performance.QueueDepth.get();
}

std::unique_ptr<QueuedReader> File::OpenQueuedReader(std::uint32_t, std::uint32_t) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return nullptr;
}

bool Machine::GetDiskFreeSpace(const std::string&, DiskClusterInfo&) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return false;
}

void Machine::PauseMicroseconds(std::uint32_t microseconds) {
  // Splits the pause into seconds and nanoseconds: 1500000 becomes 1 s and 500000000 ns. An
  // interrupted sleep writes the time remaining into `left`, so the loop finishes the pause
  // instead of starting it over.
  timespec left{static_cast<time_t>(microseconds / 1000000), static_cast<long>(microseconds % 1000000) * 1000};
  while (::clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
  }
}

std::vector<std::string> Machine::DefragmenterCommand(const std::string&) {
  SetLastError(ERROR_INVALID_FUNCTION);
  return {};
}

FolderRef RootFolder(char letter) {
  auto root = std::make_shared<FolderNode>();
  root->Letter = letter;
  return root;
}

FolderRef SubFolder(const FolderRef& parent, const FindData& entry) {
  auto sub = std::make_shared<FolderNode>();
  sub->Letter = parent->Letter;
  // Sharing ownership of the parent keeps the whole chain up to the root alive as long as this
  // folder is.
  sub->Parent = parent;
  sub->Name = entry.FileName;
  sub->VolumeId = entry.VolumeId;
  sub->FileId = entry.FileId;
  return sub;
}

std::string LetterPathOf(const FolderNode& folder) {
  std::vector<const std::string*> names;
  // Climbs from the folder to the root, so names are gathered deepest first and joined in reverse:
  // "sub", "dir" become "X:\dir\sub". The root adds no name.
  for (const FolderNode* f = &folder; f->Parent; f = f->Parent.get()) names.push_back(&f->Name);
  std::string path = RootOf(folder.Letter);
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    if (it != names.rbegin()) path += '\\';
    path += **it;
  }
  return path;
}

std::optional<std::vector<FindData>> Machine::ListFolder(const FolderNode& folder) {
  return ListDirectory(LetterPathOf(folder));
}

FileHandle Machine::OpenListedFile(const FolderNode& folder, const std::string& name, std::uint64_t, std::uint64_t) {
  std::string path = LetterPathOf(folder);
  // The root's path "X:\" already ends in a backslash, while "X:\dir" needs one before the file
  // name.
  if (path.back() != '\\') path += '\\';
  return CreateFile(path + name, 0x80 /* FILE_READ_ATTRIBUTES */, FILE_SHARE_READ | FILE_SHARE_WRITE, 0);
}

std::string VolumePathOf(char letter) { return std::string("\\\\.\\") + letter + ":"; }

}  // namespace platform
