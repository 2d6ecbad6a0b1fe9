#pragma once
// Folders and files of a mounted volume reached the way a walk found them: from the mount
// point's root one name at a time, each name opened relative to its parent's descriptor
// without following links or leaving the file system. No path text is ever built, so no
// depth is too deep and no name (one holding a backslash too) is cut apart; and nothing
// but a folder or the regular file listed is ever opened: a pipe or a device put in a
// file's place is never opened, let alone asked anything.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/unique_fd.h"
#include "platform/machine.h"

namespace platform::linux_backend {

// The entries of an open directory: folders, regular files and symbolic links (pipes,
// sockets and devices are left out). An entry that cannot be examined is kept with its
// error; a listing that fails part-way ends with a nameless entry holding the error.
[[nodiscard]] std::vector<FindData> ReadDirectoryEntries(UniqueFd directory);

// Turns a descriptor opened with O_PATH into one that can be read, when it is a regular
// file (or, with `directoryToo`, a folder): the same inode is opened again, never the name,
// so nothing swapped in meanwhile is opened. Invalid, with the last error, otherwise.
[[nodiscard]] UniqueFd ReopenChecked(const UniqueFd& pathFd, bool directoryToo);

class FolderDescriptors {
 public:
  // The folder, opened for listing; invalid with the last error set when it cannot be
  // reached or is no longer the folder listed (see Machine::ListFolder).
  [[nodiscard]] UniqueFd OpenFolder(const std::string& mountPoint, const FolderNode& folder);
  // The regular file `name` of the folder, checked against its listed identity (see
  // Machine::OpenListedFile); invalid with the last error otherwise.
  [[nodiscard]] UniqueFd OpenFile(const std::string& mountPoint, const FolderNode& folder, const std::string& name,
                                  std::uint64_t volumeId, std::uint64_t fileId);

 private:
  // The descriptors of the folders opened last, so that a walk going one folder deeper
  // opens one name, not its whole chain. Keyed by the node and its listed identity.
  struct Kept {
    const FolderNode* Node = nullptr;
    std::string Name;
    std::uint64_t VolumeId = 0, FileId = 0;
    UniqueFd Fd;
    std::uint64_t Used = 0;
  };
  [[nodiscard]] UniqueFd OpenLocked(const std::string& mountPoint, const FolderNode& folder);
  [[nodiscard]] int FindKept(const FolderNode& node) const;
  void Keep(const FolderNode& node, const UniqueFd& fd);

  std::mutex mutex_;
  std::string mountPoint_;
  std::uint64_t rootDev_ = 0, rootIno_ = 0;
  std::vector<Kept> kept_;
  std::uint64_t clock_ = 0;
};

}  // namespace platform::linux_backend
