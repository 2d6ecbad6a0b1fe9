#include "scan/scan_request.h"

#include <cstdio>
#include <limits>

#include "scan/block_geometry.h"

namespace scan {

namespace {
template <typename... Numbers>
std::string Line(const char* format, Numbers... numbers) {
  char text[256];
  std::snprintf(text, sizeof text, format, static_cast<long long>(numbers)...);
  return text;
}
}  // namespace

std::optional<std::string> ValidateScanRequest(const ScanRequest& r) {
  if (r.DiskLastSector < 1)
    return Line("검사할 수 없습니다: 드라이브의 마지막 섹터(%lld)가 올바르지 않습니다.", r.DiskLastSector);
  // SectorsPerBlock is a 32-bit value.
  if ((r.DiskLastSector + MapCells - 1) / MapCells > std::numeric_limits<std::int32_t>::max())
    return Line("검사할 수 없습니다: 드라이브가 너무 큽니다(마지막 섹터 %lld).", r.DiskLastSector);
  if (r.SectorCount <= 0)
    return Line("검사할 수 없습니다: 검사할 섹터 수(%lld)가 0 이하입니다.", r.SectorCount);
  if (r.StartSector < 0) return Line("검사할 수 없습니다: 시작섹터(%lld)가 음수입니다.", r.StartSector);
  if (r.StartSector > r.DiskLastSector)
    return Line("검사할 수 없습니다: 시작섹터(%lld)가 드라이브의 마지막 섹터(%lld)를 넘습니다.", r.StartSector,
                r.DiskLastSector);
  // The last sector read is StartSector + SectorCount - 1 (no overflow: both are at most
  // DiskLastSector here or the count is checked against what is left).
  if (r.SectorCount > r.DiskLastSector - r.StartSector + 1)
    return Line("검사할 수 없습니다: 검사범위(시작섹터 %lld부터 %lld섹터)가 드라이브의 마지막 섹터(%lld)를 넘습니다.",
                r.StartSector, r.SectorCount, r.DiskLastSector);
  return std::nullopt;
}

}  // namespace scan
