/*
 * Reads where a file lies on the volume and sums it up as fragments, clusters and a first cluster,
 * painting the map on the way. AnalyzeFile opens the file through OpenForExtents and feeds on
 * ForEachExtent, which turns the paged replies into a sequence of runs; the moving code uses the
 * same two functions. IsSystemFile only decides whether reports are sent.
 */
#include "volume/file_analysis.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>
#include <vector>

#include "scan/text_format.h"

namespace volume {

using scan::Format;  // the report texts are printf-formatted, as the scan's are

namespace {

constexpr std::uint32_t kFileReadAttributes = 0x80;
constexpr std::uint32_t kFileShareAll = 7;  // read, write and delete
constexpr std::uint32_t kFileFlagBackupSemantics = 0x02000000;
constexpr std::uint32_t kAnalysisExtents = 100;

// Bare names, matched in whatever directory they occur.
constexpr std::array<std::string_view, 17> kSystemFiles = {
    "pagefile.sys", "System Volume Information", "ntuser.dat.LOG", "AppEvent.Evt", "default", "default.LOG",
    "SAM",          "SAM.LOG",                   "SecEvent.Evt",   "SECURITY",     "SECURITY.LOG", "software",
    "software.LOG", "SysEvent.Evt",              "system",         "SYSTEM.ALT",   "system.LOG"};

// The casts are needed because tolower is undefined for negative char values other than EOF.
bool SameIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// Each request starts at the VCN where the previous reply ended. A return of 0 also covers a stop
// asked for by `each`, so a caller that stops early must remember why.
std::uint32_t ForEachExtent(platform::File& file, std::uint32_t perRequest,
                            const std::function<bool(const FileExtentRun&)>& each) {
  constexpr std::size_t kHeader = sizeof(platform::RetrievalPointersHeader);
  constexpr std::size_t kExtent = sizeof(platform::RetrievalExtent);
  std::vector<std::uint8_t> buffer(kHeader + std::size_t{perRequest} * kExtent);
  std::uint64_t currentVcn = 0;
  std::uint64_t startingVcn = 0;
  bool first = true;
  for (;;) {
    std::uint8_t in[8];
    platform::WriteLe<std::int64_t>(in, 0, static_cast<std::int64_t>(startingVcn));
    std::uint32_t returned = 0;
    const bool ok = file.DeviceIoControl(platform::FSCTL_GET_RETRIEVAL_POINTERS, in, buffer, returned);
    const std::uint32_t error = ok ? 0 : platform::GetLastError();
    // ERROR_MORE_DATA is no failure: the buffer holds valid extents and more follow.
    if (!ok && error != platform::ERROR_MORE_DATA) return error;
    if (returned < kHeader || returned > buffer.size()) return platform::ERROR_FILE_CORRUPT;
    const auto header = platform::LoadStruct<platform::RetrievalPointersHeader>(buffer);
    // The header's count is limited to what was really returned: if it says 100 but the bytes hold
    // 40 extents, 40 are read.
    const std::uint32_t count = std::min<std::uint64_t>(header.ExtentCount, (returned - kHeader) / kExtent);
    // Only the first reply sets the start; later ones continue from the last NextVcn.
    if (first) currentVcn = static_cast<std::uint64_t>(static_cast<std::int64_t>(header.StartingVcn));
    first = false;
    const std::uint64_t before = currentVcn;
    for (std::uint32_t i = 0; i < count; ++i) {
      const auto e = platform::LoadStruct<platform::RetrievalExtent>(buffer, kHeader + i * kExtent);
      const auto next = static_cast<std::uint64_t>(static_cast<std::int64_t>(e.NextVcn));
      // Extents follow each other; one that goes backwards or stays put is not believed.
      if (next <= currentVcn || static_cast<std::int64_t>(e.NextVcn) < 0) return platform::ERROR_FILE_CORRUPT;
      // An extent stores only its end, so its start is the end of the one before: from 0, NextVcn
      // values 16 and 40 give runs 0-16 and 16-40. An Lcn of -1 becomes all ones, which
      // Allocated() tests for.
      const FileExtentRun run{i + 1, currentVcn, next, static_cast<std::uint64_t>(static_cast<std::int64_t>(e.Lcn))};
      currentVcn = next;
      if (!each(run)) return 0;
    }
    if (ok) return 0;
    if (currentVcn == before) return platform::ERROR_FILE_CORRUPT;  // "more" without anything new
    startingVcn = currentVcn;
  }
}

// Returns null when both attempts fail; callers check for that.
platform::FileHandle OpenForExtents(platform::Machine& machine, const std::string& path) {
  auto file = machine.CreateFile(path, kFileReadAttributes, kFileShareAll, platform::FILE_FLAG_NO_BUFFERING);
  if (!file) file = machine.CreateFile(path, platform::GENERIC_READ, kFileShareAll, kFileFlagBackupSemantics);
  return file;
}

// Compares only the part after the last backslash, so "C:\PageFile.sys" matches and a path ending
// in a backslash does not.
bool IsSystemFile(const std::string& path) {
  if (path.empty()) return false;
  const auto slash = path.rfind('\\');
  const std::string_view name = slash == std::string::npos ? std::string_view(path)
                                                           : std::string_view(path).substr(slash + 1);
  return std::any_of(kSystemFiles.begin(), kSystemFiles.end(), [&](std::string_view s) { return SameIgnoringCase(s, name); });
}

// A file that cannot be opened yields all zeros. If the listing breaks off, the figures cover the
// extents seen until then.
FileAnalysis AnalyzeFile(DefragContext& ctx, const std::string& path, Color wholeColor, Color fragmentColor) {
  FileAnalysis a;
  const bool quiet = IsSystemFile(path);
  if (!quiet) ctx.Status(kLevelDetail, nullptr, Format("Analyzing file: %s", path.c_str()));
  const auto file = OpenForExtents(ctx.Machine, path);
  if (!file) return a;
  constexpr std::uint64_t kNone = ~std::uint64_t{0};
  std::uint64_t previousEnd = kNone;
  (void)ForEachExtent(*file, kAnalysisExtents, [&](const FileExtentRun& e) {
    if (!quiet)
      ctx.Status(kLevelDetail, nullptr,
                 Format("  Extent %u, Lcn=%llu, Vcn=%llu, NextVcn=%llu", e.Number, static_cast<unsigned long long>(e.Lcn),
                        static_cast<unsigned long long>(e.Vcn), static_cast<unsigned long long>(e.NextVcn)));
    const std::uint32_t length = e.Length();
    // previousEnd stays at kNone until an allocated extent appears, so Lcn ends up as the first
    // allocated cluster; a file without one keeps all ones.
    if (previousEnd == kNone) a.Lcn = e.Lcn;
    if (e.Allocated()) {
      // A fragment starts where an extent does not continue the last allocated one: 10 clusters at
      // 100, 5 at 110 and 5 at 300 make 2 fragments. Unallocated extents leave previousEnd alone
      // and so do not split a file.
      if (e.Lcn != previousEnd) ++a.Fragments;
      previousEnd = RangeEnd(e.Lcn, length);
      a.Clusters += length;
      ctx.Paint(fragmentColor, e.Lcn, previousEnd);
    }
    a.VirtualClusters += length;
    return true;
  });
  // Extents were painted as fragments before the count was known; a file in one piece is one
  // unbroken range and is painted over here.
  if (a.Fragments <= 1) ctx.Paint(wholeColor, a.Lcn, RangeEnd(a.Lcn, a.Clusters));
  return a;
}

}  // namespace volume
