#pragma once
// Writing a file the user named (the scan report, a volume map picture, a picture of the
// scan window) without ever writing something that is not a plain file, and without ever
// following a symbolic link the kernel would not follow. The program often runs as root:
// a rename over "/dev/null" would replace the machine's /dev/null with a text file, and a
// link another user planted in a shared sticky folder (/tmp) must not lead root's write to
// /etc/passwd. So the name the user gave is opened as given and the kernel follows its
// links under its own protections (fs.protected_symlinks); nothing here resolves a link
// and opens the result.
//
// What a name may stand for:
//   - nothing yet: a new file is made;
//   - a regular file reached without a link, with one name, in a folder where the caller
//     may replace it (writable, and not someone else's file in a sticky folder): replaced
//     through a new file and a rename, so a failed write leaves the old file whole; its
//     permission bits and (where the program may) its owner are kept;
//   - any other regular file (reached through a link, with several hard links, in a
//     folder the caller may not change): rewritten in place, as "> name" does, so its
//     inode, owner, bits and other names stay;
//   - a symbolic link: the kernel follows it (or refuses to), as shell redirection does;
//   - anything else (directory, device, FIFO, socket): refused before anything is written;
//     it is never opened for writing.
#include <cstdio>
#include <functional>
#include <string>

namespace scan {

struct FileWriteResult {
  bool Ok = false;
  std::string Reason;  // why not, one short phrase (no file name)
};

// Whether `fileName` may be written: its type, the kernel's leave to follow its link, the
// right to write it or to make it. Leaves nothing behind.
[[nodiscard]] FileWriteResult CheckFileTarget(const std::string& fileName);

// Produces the contents into `file`; returns 0, or the errno of what went wrong.
using ContentWriter = std::function<int(std::FILE* file)>;

// Writes the contents to the target as described above. When making them fails (the
// writer's error), the target is left as it was: a replacement is made beside it and
// only renamed once whole; a file rewritten in place gets contents made whole first in
// an unnamed file of the system's temporary folder (so a long report stays out of memory).
[[nodiscard]] FileWriteResult WriteFileTarget(const std::string& fileName, const ContentWriter& write);

}  // namespace scan
