// The file tree: order, equal keys, best fit, removal and rebalancing, on trees deep
// enough that a recursive visit would be a risk.
#include <gtest/gtest.h>

#include <algorithm>

#include "volume/file_tree.h"

namespace {

using volume::FileNode;
using volume::FileTree;

// Builds the node by value, moves it into storage the tree owns, then links it. The returned
// pointer is the tree's own node, so tests can compare it with lookup results; it must not be used
// after Delete or Free.
FileNode* Add(FileTree& t, std::uint64_t lcn, std::uint32_t clusters, std::uint32_t isDirectory = 0) {
  FileNode v;
  v.Lcn = lcn;
  v.Clusters = clusters;
  v.IsDirectory = isDirectory;
  v.Path = "C:\\f" + std::to_string(lcn);
  FileNode* n = t.Create(std::move(v));
  t.Insert(n);
  return n;
}

std::vector<std::uint64_t> Keys(const FileTree& t) {
  std::vector<std::uint64_t> k;
  for (const FileNode* n : t.InOrder()) k.push_back(n->Lcn);
  return k;
}

TEST(FileTree, EqualKeysGoRightAndFindAtReturnsTheFirstReached) {
  FileTree t;
  FileNode* a = Add(t, 50, 1);
  FileNode* b = Add(t, 50, 2);
  Add(t, 10, 1);
  EXPECT_EQ(a->Right, b);
  EXPECT_EQ(t.FindAt(50), a);
  // 11 lies between the keys 10 and 50, so this shows the lookup wants an exact match, not the
  // nearest key.
  EXPECT_EQ(t.FindAt(11), nullptr);
  EXPECT_EQ(Keys(t), (std::vector<std::uint64_t>{10, 50, 50}));
}

TEST(FileTree, BestFitTakesTheLargestThatFitsAfterTheCluster) {
  FileTree t;
  Add(t, 100, 8);
  FileNode* last8 = Add(t, 300, 8);
  Add(t, 200, 20);  // too large
  Add(t, 50, 9);    // before the cluster
  Add(t, 400, 3);
  // Past cluster 60 with room for 10, the candidates are 100 and 300 with 8 clusters and 400 with
  // 3; 200 needs 20 and 50 lies too early.
  EXPECT_EQ(t.FindBestFit(60, 10), last8) << "among equals the highest Lcn";
  EXPECT_EQ(t.FindBestFit(300, 10)->Lcn, 400u) << "strictly after the cluster";
  EXPECT_EQ(t.FindBestFit(60, 2), nullptr);
  FileNode* dir = Add(t, 500, 1, 1);
  EXPECT_EQ(t.FindBestFit(60, 10), dir) << "a directory node wins over files";
}

TEST(FileTree, RemoveDeleteAndRebalanceKeepEveryOtherNode) {
  FileTree t;
  std::vector<FileNode*> nodes;
  // Ascending insertion: a chain as deep as the tree is large.
  for (std::uint64_t i = 0; i < 5000; ++i) nodes.push_back(Add(t, i * 3, 1));
  EXPECT_EQ(t.Depth(), 5000u);
  // Index 7 holds key 7 * 3 = 21 and index 8 holds 24, the two keys counted after the rebalance.
  t.Remove(nodes[7]);
  EXPECT_EQ(t.FindAt(21), nullptr);
  EXPECT_EQ(t.OwnedCount(), 5000u) << "a removed node stays owned for re-insertion";
  t.Insert(nodes[7]);
  // Unlike Remove, Delete gives up ownership, so nodes[8] dangles from here on.
  t.Delete(nodes[8]);
  EXPECT_EQ(t.OwnedCount(), 4999u);

  // The fixed seed makes the rebalanced shape repeatable; 4999 nodes need at least 13 levels, so
  // the limit of 100 leaves ample slack.
  std::minstd_rand random(42);
  t.InsertsSinceBalance = 5000;
  t.Rebalance(random);
  EXPECT_EQ(t.InsertsSinceBalance, 0);
  EXPECT_LT(t.Depth(), 100u);
  auto keys = Keys(t);
  EXPECT_EQ(keys.size(), 4999u);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 24u), 0) << "the deleted node";
  EXPECT_EQ(std::count(keys.begin(), keys.end(), 21u), 1) << "the re-inserted node";
  for (const FileNode* n : t.InOrder()) ASSERT_EQ(n->SavedKey, n->Lcn);
  t.Free();
  EXPECT_EQ(t.Root(), nullptr);
  EXPECT_EQ(t.OwnedCount(), 0u);
}

}  // namespace
