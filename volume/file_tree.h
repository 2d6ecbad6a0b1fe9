#pragma once
// The analysed files of a run in a search tree ordered by first cluster. The tree is not
// balanced on insertion; a rebalancing re-inserts every node in random order instead.
// The tree owns its nodes; the links between them only point.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace volume {

struct FileNode {
  FileNode* Parent = nullptr;
  FileNode* Left = nullptr;   // smaller Lcn
  FileNode* Right = nullptr;  // equal or greater Lcn
  std::string Path;           // label, directories and name joined by backslashes
  std::uint64_t Bytes = 0;
  std::uint64_t Lcn = 0;      // first cluster of the first extent: the key
  std::uint32_t Clusters = 0;         // clusters on disk
  std::uint32_t VirtualClusters = 0;  // including unallocated extents
  std::uint32_t IsDirectory = 0;
  std::int64_t LastWrite = 0;
  std::uint64_t SavedKey = 0;  // the real Lcn while a rebalancing has replaced it
};

class FileTree {
 public:
  FileTree() = default;
  FileTree(const FileTree&) = delete;
  FileTree& operator=(const FileTree&) = delete;

  // A new node owned by the tree, not yet linked in.
  [[nodiscard]] FileNode* Create(FileNode value);

  void Insert(FileNode* node);                 // TreeInsert: equal keys go right
  [[nodiscard]] FileNode* FindAt(std::uint64_t lcn) const;  // TreeFindAt
  // TreeFindBestFit: among the nodes after `lcn` whose Clusters do not exceed `maxClusters`,
  // the largest (a directory before a file; among equals the last in order).
  [[nodiscard]] FileNode* FindBestFit(std::uint64_t lcn, std::uint64_t maxClusters) const;
  void Remove(FileNode* node);  // TreeRemove: rebuilds the tree without it; the node stays owned
  void Delete(FileNode* node);  // TreeDelete: Remove, then the node is gone
  void Free();                  // TreeFree
  void Rebalance(std::minstd_rand& random);  // TreeRebalance

  [[nodiscard]] FileNode* Root() const { return root_; }
  [[nodiscard]] std::size_t OwnedCount() const { return owned_.size(); }
  // The linked nodes in ascending key order, and the tree's depth (0 for an empty tree).
  [[nodiscard]] std::vector<const FileNode*> InOrder() const;
  [[nodiscard]] std::size_t Depth() const;

  // Insertions through node creation and re-insertion after a move since the last rebalancing.
  int InsertsSinceBalance = 0;

 private:
  // The linked nodes in pre-order, children read before the caller relinks any node.
  [[nodiscard]] std::vector<FileNode*> PreOrder() const;
  static void InsertInto(FileNode*& root, FileNode* node);

  FileNode* root_ = nullptr;
  std::unordered_map<const FileNode*, std::unique_ptr<FileNode>> owned_;
};

}  // namespace volume
