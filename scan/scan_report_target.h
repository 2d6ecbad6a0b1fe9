#pragma once
// Writing a file the user named (the scan report, a picture of the scan window) without
// ever replacing something that is not a plain file. The program often runs as root, where
// a rename over "/dev/null" would replace the machine's /dev/null with a text file.
//
// What a name may stand for:
//   - nothing yet: a new file is made;
//   - a regular file: its contents are replaced; its permission bits and (where the program
//     may) its owner are kept; a file with several hard links is rewritten in place so that
//     every name sees the new contents;
//   - a symbolic link: followed to what it names, as shell redirection does;
//   - anything else (directory, device, FIFO, socket): refused before anything is written.
#include <cstdio>
#include <functional>
#include <string>

namespace scan {

struct FileWriteResult {
  bool Ok = false;
  std::string Reason;  // why not, one short Korean phrase (no file name)
};

// Whether `fileName` may be written: its type, its folder, the right to write it. Leaves
// nothing behind.
[[nodiscard]] FileWriteResult CheckFileTarget(const std::string& fileName);

// Produces the contents into `file`; returns 0, or the errno of what went wrong.
using ContentWriter = std::function<int(std::FILE* file)>;

// Writes the whole contents into a new file beside the target first, so a failed write
// (full disk, unwritable folder) leaves the old file as it was.
[[nodiscard]] FileWriteResult WriteFileTarget(const std::string& fileName, const ContentWriter& write);

}  // namespace scan
