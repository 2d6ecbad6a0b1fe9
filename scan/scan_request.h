#pragma once
// What to scan: the range and the drive it lies on, as the range page hands it over.
#include <cstdint>
#include <optional>
#include <string>

namespace scan {

struct ScanRequest {
  std::int64_t StartSector = 0;     // first sector read
  std::int64_t EndSector = 0;       // the end the user chose (the report shows it)
  std::int64_t SectorCount = 0;     // sectors read: EndSector - StartSector
  std::int64_t DiskLastSector = 0;  // the drive's highest sector; the map stands for the whole drive
  std::string SelectedPath;         // device path opened for reading
};

// Why a request cannot be scanned (one Korean line for the user), or nullopt when it can.
// Refused: a count of zero or less, a negative start, a drive without sectors, a start beyond
// the drive's last sector, or a range running past it.
[[nodiscard]] std::optional<std::string> ValidateScanRequest(const ScanRequest& request);

}  // namespace scan
