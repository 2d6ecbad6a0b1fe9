/*
 * Turns a raster into a PNG held in memory. The pixels are first flattened into one byte stream of
 * rows, zlib compresses that stream in a single call, and the result is framed between a header
 * and an end marker as checksummed chunks. Unusable dimensions, too few pixels or a zlib failure
 * give an empty vector, so callers test for emptiness.
 */
#include "volume/png_image.h"

#include <zlib.h>

#include <array>
#include <string_view>

namespace volume {

namespace {

void PutBe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// One chunk: length, type, data, and the CRC of type and data.
void PutChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::vector<std::uint8_t>& data) {
  // The length counts the data alone, while the CRC below starts at the type.
  PutBe32(out, static_cast<std::uint32_t>(data.size()));
  // An offset, because the inserts may reallocate the buffer and would leave a pointer dangling.
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  out.insert(out.end(), data.begin(), data.end());
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  PutBe32(out, static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const VolumeRaster& raster) {
  const auto width = static_cast<std::size_t>(raster.Width > 0 ? raster.Width : 0);
  const auto height = static_cast<std::size_t>(raster.Height > 0 ? raster.Height : 0);
  if (width == 0 || height == 0 || raster.Pixels.size() < width * height) return {};

  // Each row: filter type 0, then red, green, blue (a colour value keeps red in its low byte).
  std::vector<std::uint8_t> rows;
  // A 2 × 2 raster takes 2 × (1 + 6) = 14 bytes.
  rows.reserve(height * (1 + 3 * width));
  for (std::size_t y = 0; y < height; ++y) {
    rows.push_back(0);
    for (std::size_t x = 0; x < width; ++x) {
      const Color c = raster.Pixels[y * width + x];
      rows.push_back(static_cast<std::uint8_t>(c));
      rows.push_back(static_cast<std::uint8_t>(c >> 8));
      rows.push_back(static_cast<std::uint8_t>(c >> 16));
    }
  }
  // packedSize goes in as the worst-case capacity and comes back as the length used, hence the
  // resize afterwards.
  uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
  std::vector<std::uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, rows.data(), static_cast<uLong>(rows.size()), Z_BEST_COMPRESSION) != Z_OK)
    return {};
  packed.resize(packedSize);

  std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  PutBe32(header, static_cast<std::uint32_t>(width));
  PutBe32(header, static_cast<std::uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, no interlace
  PutChunk(png, "IHDR", header);
  PutChunk(png, "IDAT", packed);
  PutChunk(png, "IEND", {});
  return png;
}

}  // namespace volume
