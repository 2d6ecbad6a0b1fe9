/*
 * Derives sizes in bytes and in units of 2^20 bytes, either by multiplying out a geometry or by
 * dividing a volume's length into sectors.
 */
#include "device/capacity.h"

#include <cmath>
#include <limits>

namespace device {

namespace {

const double kBytesToMB = std::ldexp(1.0, -20);

// A byte count held as a double, as a signed 64-bit number (saturating, never overflowing).
std::int64_t TruncateToInt64(double value) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The negated comparison also catches NaN. 2^63 itself must saturate because the largest signed
  // 64-bit value is one less.
  if (!(value < kLimit)) return std::numeric_limits<std::int64_t>::max();
  if (value < -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace

_Geometry CapacityFromGeometry(const platform::DiskGeometry& geometry) {
  _Geometry g;
  g.Cylinders = geometry.Cylinders;
  g.TracksPerCylinder = geometry.TracksPerCylinder;
  g.SectorsPerTrack = geometry.SectorsPerTrack;
  g.BytesPerSector = geometry.BytesPerSector;
  // Unsigned arithmetic: a nonsense geometry wraps instead of overflowing.
  const std::uint64_t sectors =
      static_cast<std::uint64_t>(g.Cylinders) * g.TracksPerCylinder * static_cast<std::uint64_t>(g.SectorsPerTrack);
  const double bytes = static_cast<double>(sectors * g.BytesPerSector);
  // 1000 cylinders, 255 heads and 63 sectors make 16,065,000 sectors, so the last is 16,064,999.
  // The zero case keeps the unsigned subtraction from wrapping.
  g.LastSector = sectors == 0 ? 0 : static_cast<std::int64_t>(sectors - 1);
  g.TotalBytes = TruncateToInt64(bytes);
  g.TotalMB = bytes * kBytesToMB;
  return g;
}

std::optional<_MediaGeometry> MediaGeometryFromLength(const _Geometry& geometry, std::int64_t partitionLength) {
  const std::uint32_t headsTimesSectors = geometry.TracksPerCylinder * geometry.SectorsPerTrack;
  // All three values are divisors below.
  if (geometry.BytesPerSector == 0 || geometry.SectorsPerTrack == 0 || headsTimesSectors == 0) return std::nullopt;
  const std::int64_t sectors = partitionLength / static_cast<std::int64_t>(geometry.BytesPerSector);
  if (sectors <= 0) return std::nullopt;
  const auto n = static_cast<std::uint64_t>(sectors);
  // The remainder is the position within a cylinder. For 1,000,000 sectors at 255 x 63, r is 3970,
  // which gives head 63 and sector 1. Cylinders is the drive's own count, not derived from the
  // length.
  const std::uint64_t r = n % headsTimesSectors;
  _MediaGeometry media;
  media.Cylinders = static_cast<std::uint32_t>(static_cast<std::uint64_t>(geometry.Cylinders));
  media.Head = static_cast<std::uint32_t>(r / geometry.SectorsPerTrack);
  media.Sector = static_cast<std::uint32_t>(r % geometry.SectorsPerTrack);
  media.LastSector = sectors - 1;
  media.TotalMB = static_cast<double>(n * geometry.BytesPerSector) * kBytesToMB;
  return media;
}

}  // namespace device
