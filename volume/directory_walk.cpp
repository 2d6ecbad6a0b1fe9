/*
 * Lists a volume's directories depth first, analyses each file it reaches, records it in the file
 * tree and tries to defragment it when it has more than one fragment. DefragmentVolume starts the
 * walk at the label and reports the totals; WalkDirectory picks the entries and passes files to
 * VisitFile. The counters travel through all three, while the tree, the colours and the stop flag
 * are shared through DefragContext.
 */
#include "volume/directory_walk.h"

#include <set>
#include <utility>
#include <vector>

#include "volume/defrag_moves.h"
#include "volume/file_analysis.h"
#include "scan/text_format.h"

namespace volume {

using scan::Format;  // the report texts are printf-formatted, as the scan's are

namespace {

// Pairs an attribute bit with its report line. The attributes are only reported; none of them
// keeps a file from being moved.
struct SpecialAttribute {
  std::uint32_t Bit;
  const char* Text;
};
constexpr SpecialAttribute kSpecialAttributes[] = {
    {platform::FILE_ATTRIBUTE_COMPRESSED, "  Special file attribute: Compressed"},
    {platform::FILE_ATTRIBUTE_ENCRYPTED, "  Special file attribute: Encrypted"},
    {platform::FILE_ATTRIBUTE_OFFLINE, "  Special file attribute: Offline"},
    {platform::FILE_ATTRIBUTE_READONLY, "  Special file attribute: Read-only"},
    {platform::FILE_ATTRIBUTE_SPARSE_FILE, "  Special file attribute: Sparse-file"},
    {platform::FILE_ATTRIBUTE_TEMPORARY, "  Special file attribute: Temporary"},
};

// One directory being listed.
struct Frame {
  std::string Path;
  std::vector<platform::FindData> Entries;
  // Index of the next entry to handle, so a listing resumes where it was left when a subdirectory
  // is finished.
  std::size_t Next = 0;
};

// A file takes part in later moves only if its node gets into the tree here. The node is linked
// before defragmenting, because the move unlinks it and inserts it again.
void VisitFile(DefragContext& ctx, const std::string& directory, const platform::FindData& entry,
               WalkCounters& counters) {
  ++counters.Files;
  if (counters.Files % 1000 == 0) ctx.Progress(Format("File: %lu", static_cast<unsigned long>(counters.Files)), "");
  const std::string path = directory + "\\" + entry.FileName;
  const FileAnalysis a = AnalyzeFile(ctx, path, ctx.Colors.WholeFileColor, ctx.Colors.FragmentColor);
  // A file that could not be opened or has no extents comes back as all zeros and gets no node.
  if (a.Lcn == 0 && a.Clusters == 0) return;
  FileNode value;
  value.Path = path;
  value.Bytes = entry.Size;
  value.Lcn = a.Lcn;
  value.Clusters = a.Clusters;
  value.VirtualClusters = a.VirtualClusters;
  value.IsDirectory = (entry.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
  value.LastWrite = entry.LastWriteTime;
  FileNode* node = ctx.Tree.Create(std::move(value));
  ctx.Tree.Insert(node);
  ++ctx.Tree.InsertsSinceBalance;
  if (a.Fragments <= 1) return;

  ctx.Status(kLevelFacts, node, "Defragmenting");
  for (const auto& s : kSpecialAttributes)
    if (entry.Attributes & s.Bit) ctx.Status(kLevelFacts, node, s.Text);
  // Copied now because DefragmentFile may delete the node, and the total is added afterwards.
  const std::uint64_t bytes = node->Bytes;
  ctx.Status(kLevelFacts, node,
             Format("  %lu clusters at %lld, %lld bytes, %lu fragments", static_cast<unsigned long>(node->Clusters),
                    static_cast<long long>(node->Lcn), static_cast<long long>(node->Bytes),
                    static_cast<unsigned long>(a.Fragments)));
  if (DefragmentFile(ctx, node, 0) == 1) {
    ++counters.Defragmented;
    counters.DefragmentedBytes += bytes;
  } else {
    ++counters.StillFragmented;
  }
}

}  // namespace

bool WalkDirectory(DefragContext& ctx, const std::string& directory, WalkCounters& counters) {
  // Directories entered so far, by their identity where the machine tells it.
  std::set<std::pair<std::uint64_t, std::uint64_t>> entered;
  std::vector<Frame> stack;
  // A directory counts even when its listing fails; nothing is pushed then, and the walk goes on
  // with the parent's next entry.
  auto enter = [&](const std::string& path) {
    ++counters.Directories;
    auto entries = ctx.Machine.ListDirectory(path);
    if (entries) stack.push_back({path, std::move(*entries), 0});
  };
  enter(directory);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (frame.Next >= frame.Entries.size()) {
      stack.pop_back();
      continue;
    }
    // Checked before each entry, so a stop takes effect once the file in hand is finished,
    // including its moves.
    if (ctx.Cancelled()) {
      ctx.Text("STOP!!");
      return false;
    }
    // Taken out by value and with Next already advanced, since entering a subdirectory can
    // reallocate the stack and leave `frame` dangling.
    const platform::FindData entry = std::move(frame.Entries[frame.Next++]);
    // "." and ".." would lead the walk back into the same directory or its parent.
    if (entry.FileName == "." || entry.FileName == ".." || entry.FileName.empty()) continue;
    if (entry.Attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) continue;
    const std::string parent = frame.Path;  // `frame` may move when a directory is entered
    if (entry.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY) {
      // Two zeros mean no identity is known, and such a directory is entered unchecked. Otherwise
      // emplace reports whether the pair is new: the second arrival at (3, 41) is skipped.
      if ((entry.VolumeId != 0 || entry.FileId != 0) && !entered.emplace(entry.VolumeId, entry.FileId).second)
        continue;
      enter(parent + "\\" + entry.FileName);
      continue;
    }
    VisitFile(ctx, parent, entry, counters);
  }
  return true;
}

// The walk's result is not used, so the totals are also reported after a stop and then cover the
// part that was visited.
void DefragmentVolume(DefragContext& ctx, const std::string& label) {
  WalkCounters counters;
  (void)WalkDirectory(ctx, label, counters);
  // The nodes were linked in the order of the walk; this reshapes the tree before anything
  // searches it further.
  ctx.Tree.Rebalance(ctx.Random);
  ctx.Status(kLevelDetail, nullptr, Format("%lu files", static_cast<unsigned long>(counters.Files)));
  ctx.Status(kLevelDetail, nullptr, Format("%lu directories", static_cast<unsigned long>(counters.Directories)));
  ctx.Status(kLevelDetail, nullptr,
             Format("%lu files defragmented, %lld bytes", static_cast<unsigned long>(counters.Defragmented),
                    static_cast<long long>(counters.DefragmentedBytes)));
  ctx.Status(kLevelDetail, nullptr,
             Format("%lu files still fragmented", static_cast<unsigned long>(counters.StillFragmented)));
}

}  // namespace volume
