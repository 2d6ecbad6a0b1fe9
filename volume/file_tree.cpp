/*
 * Keeps file nodes in a binary search tree ordered by Lcn. Ownership is separate from the links:
 * owned_ holds the nodes, while root_ and the Left, Right and Parent pointers only connect them,
 * so a node can exist unlinked between Create or Remove and Insert. Removing and rebalancing both
 * take the nodes in pre-order and link them anew.
 */
#include "volume/file_tree.h"

#include <algorithm>
#include <utility>

namespace volume {

namespace {

FileNode* Leftmost(FileNode* node) {
  while (node && node->Left) node = node->Left;
  return node;
}

// The next node in ascending order.
FileNode* Successor(FileNode* node) {
  if (node->Right) return Leftmost(node->Right);
  // Without a right subtree the successor is the first ancestor reached from its left side; after
  // the last node this is null.
  FileNode* parent = node->Parent;
  while (parent && node == parent->Right) {
    node = parent;
    parent = parent->Parent;
  }
  return parent;
}

}  // namespace

// The node is owned but not yet linked; its address stays valid until Delete or Free.
FileNode* FileTree::Create(FileNode value) {
  auto node = std::make_unique<FileNode>(std::move(value));
  node->Parent = node->Left = node->Right = nullptr;
  FileNode* raw = node.get();
  owned_.emplace(raw, std::move(node));
  return raw;
}

// Overwrites the node's links, so its former children must already be held elsewhere, as in
// PreOrder's list. Equal keys go to the right.
void FileTree::InsertInto(FileNode*& root, FileNode* node) {
  node->Left = node->Right = nullptr;
  node->Parent = nullptr;
  if (!root) {
    root = node;
    return;
  }
  FileNode* at = root;
  for (;;) {
    // A reference to the parent's own link, so assigning to it below attaches the node.
    FileNode*& next = at->Lcn > node->Lcn ? at->Left : at->Right;
    if (!next) {
      next = node;
      node->Parent = at;
      return;
    }
    at = next;
  }
}

void FileTree::Insert(FileNode* node) {
  if (node) InsertInto(root_, node);
}

FileNode* FileTree::FindAt(std::uint64_t lcn) const {
  FileNode* at = root_;
  while (at && at->Lcn != lcn) at = at->Lcn > lcn ? at->Left : at->Right;
  return at;
}

// Among nodes behind `lcn` that fit, directories win over files, then the larger one, then the
// later one. With room for 50, files of 20, 50 and 60 clusters give the 50.
FileNode* FileTree::FindBestFit(std::uint64_t lcn, std::uint64_t maxClusters) const {
  // The node with the smallest key strictly after `lcn`.
  FileNode* first = nullptr;
  for (FileNode* at = root_; at;) {
    if (at->Lcn > lcn) {
      first = at;
      at = at->Left;
    } else {
      at = at->Right;
    }
  }
  FileNode* choice = nullptr;
  for (FileNode* at = first; at; at = Successor(at)) {
    if (at->Clusters > maxClusters) continue;
    if (!choice) {
      choice = at;
    } else if ((at->IsDirectory && !choice->IsDirectory) ||
               ((at->IsDirectory != 0) == (choice->IsDirectory != 0) && at->Clusters >= choice->Clusters)) {
      choice = at;
    }
  }
  return choice;
}

std::vector<FileNode*> FileTree::PreOrder() const {
  std::vector<FileNode*> order;
  std::vector<FileNode*> stack;
  if (root_) stack.push_back(root_);
  while (!stack.empty()) {
    FileNode* node = stack.back();
    stack.pop_back();
    order.push_back(node);
    // The right child is pushed first so that the left one is popped first.
    if (node->Right) stack.push_back(node->Right);
    if (node->Left) stack.push_back(node->Left);
  }
  return order;
}

// Relinks all other nodes. Parents come before their children in pre-order, so the shape survives
// except around the removed node.
void FileTree::Remove(FileNode* node) {
  const auto order = PreOrder();
  root_ = nullptr;
  for (FileNode* n : order)
    if (n != node) InsertInto(root_, n);
  if (node) node->Parent = node->Left = node->Right = nullptr;
}

void FileTree::Delete(FileNode* node) {
  if (!node) return;
  Remove(node);
  owned_.erase(node);
}

void FileTree::Free() {
  root_ = nullptr;
  owned_.clear();
}

// Nodes arriving in ascending Lcn would form one long right-hand chain. Sorting them by temporary
// random keys first mixes the order in which they are linked again; Lcn is false until restored,
// so nothing else may read the tree meanwhile.
void FileTree::Rebalance(std::minstd_rand& random) {
  FileNode* scrambled = nullptr;
  for (FileNode* n : PreOrder()) {
    n->SavedKey = n->Lcn;
    n->Lcn = random() % 32768;
    InsertInto(scrambled, n);
  }
  root_ = nullptr;
  std::swap(root_, scrambled);
  const auto order = PreOrder();
  root_ = nullptr;
  for (FileNode* n : order) {
    n->Lcn = n->SavedKey;
    InsertInto(root_, n);
  }
  InsertsSinceBalance = 0;
}

std::vector<const FileNode*> FileTree::InOrder() const {
  std::vector<const FileNode*> order;
  for (FileNode* at = Leftmost(root_); at; at = Successor(at)) order.push_back(at);
  return order;
}

// Counted in nodes: 0 for an empty tree, 1 for a lone root. The explicit stack keeps a long chain
// from using up the thread's stack.
std::size_t FileTree::Depth() const {
  std::size_t deepest = 0;
  std::vector<std::pair<const FileNode*, std::size_t>> stack;
  if (root_) stack.emplace_back(root_, 1);
  while (!stack.empty()) {
    const auto [node, depth] = stack.back();
    stack.pop_back();
    deepest = std::max(deepest, depth);
    if (node->Left) stack.emplace_back(node->Left, depth + 1);
    if (node->Right) stack.emplace_back(node->Right, depth + 1);
  }
  return deepest;
}

}  // namespace volume
