// Fuzz target: the owner's parser of drvprobe-fsreader's answers, the boundary between the
// rights-less reader and a root process. Input: the volume's size (8 bytes), the size of
// the page asked for (2 bytes), then one packet as a hostile reader could send it. An
// accepted hello must describe clusters that fit in the volume, a failure's reason must be
// one short line, and a page is accepted only in the size asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/errors.h"
#include "platform/little_endian.h"
#include "platform/linux/fs_reader_protocol.h"

using namespace platform;
using namespace platform::linux_backend;

namespace {

void CheckReason(const std::string& why, std::uint32_t error) {
  if (why.size() > kReaderMaxWhy || error == ERROR_SUCCESS) std::abort();
  for (const char c : why)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  const auto volumeBytes = ReadLe<std::uint64_t>(data, 0);
  const std::size_t pageBytes = ReadLe<std::uint16_t>(data, 8);
  const std::span<const std::uint8_t> packet(data + 10, size - 10);

  const ReaderHello hello = ParseReaderHello(packet, volumeBytes);
  if (hello.Kind == ReaderAnswer::Ok) {
    const VolumeGeometry& g = hello.Geometry;
    if (g.TotalClusters == 0 || g.BytesPerCluster < 512 || g.FileSystem.size() > kReaderMaxFsName) std::abort();
    if (g.ClusterZeroOffset > volumeBytes || g.TotalClusters > (volumeBytes - g.ClusterZeroOffset) / g.BytesPerCluster)
      std::abort();
  } else if (hello.Kind == ReaderAnswer::Failed) {
    CheckReason(hello.Why, hello.Error);
  }

  std::vector<std::uint8_t> bits(pageBytes, 0xA5);
  const ReaderPage page = ParseReaderPage(packet, bits);
  if (page.Kind == ReaderAnswer::Ok && packet.size() != 5 + pageBytes) std::abort();
  if (page.Kind == ReaderAnswer::Failed) CheckReason(page.Why, page.Error);
  if (page.Kind != ReaderAnswer::Ok)
    for (const std::uint8_t b : bits)
      if (b != 0xA5) std::abort();  // a refused answer leaves the caller's page alone
  return 0;
}
