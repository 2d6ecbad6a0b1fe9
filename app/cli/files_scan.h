#pragma once
// The file bad-sector scan and the sector-to-file look-up behind `drvprobe-cli files --scan`
// and `files --on-sectors`: the listing part of the command chooses the files, these run
// over them.
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "search/file_scan_map.h"

namespace cli {

// Reads every listed file's clusters on the device. Exit code: 0 every checked file clean,
// 1 a file has a bad sector, 2 the scan could not run. Files whose extents cannot be known
// are reported as not checked, never as clean; the entries the listing could not examine
// (`unreadable`) are reported with them and counted.
[[nodiscard]] int RunFileScan(platform::Machine& machine, char letter, const std::vector<search::ScanFile>& files,
                              const std::vector<search::UnreadableEntry>& unreadable, bool json, std::ostream& out,
                              std::ostream& err);
// The same for letter paths "X:\\dir\\f".
[[nodiscard]] int RunFileScan(platform::Machine& machine, char letter, const std::vector<std::string>& files, bool json,
                              std::ostream& out, std::ostream& err);

// Names the listed files that occupy any of `sectors` (LBAs of the disk that holds the
// volume). Exit code: 0 answered (also when no file is found there), 2 the look-up failed.
[[nodiscard]] int RunOnSectors(platform::Machine& machine, char letter, const std::vector<search::ScanFile>& files,
                               const std::vector<std::uint64_t>& sectors, bool json, std::ostream& out,
                               std::ostream& err);
[[nodiscard]] int RunOnSectors(platform::Machine& machine, char letter, const std::vector<std::string>& files,
                               const std::vector<std::uint64_t>& sectors, bool json, std::ostream& out,
                               std::ostream& err);

}  // namespace cli
