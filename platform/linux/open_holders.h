#pragma once
// The programs that hold files on some file systems open, found read-only from /proc: their
// open descriptors, working and root directories, programs and mapped files. Nothing is
// done to them; they are only named.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::linux_backend {

// "name (pid)" for every process using a file system whose device is in `fileSystems`, in
// process-id order. Processes that vanish or cannot be read while looking are left out.
[[nodiscard]] std::vector<std::string> ProgramsUsing(const std::vector<dev_t>& fileSystems,
                                                     const std::string& proc = "/proc");

// The device of a /proc/<pid>/maps line ("... 08:01 1234 /path"), 0 for anonymous memory.
[[nodiscard]] dev_t MappedDevice(const std::string& mapsLine);

}  // namespace platform::linux_backend
