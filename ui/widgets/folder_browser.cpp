/*
 * Lets the user pick a folder of one volume from a modal tree, or takes the answer from Respond;
 * either way the result passes through Confined. Each node carries its full path and a flag for
 * "already listed" in its data roles. Opening a node makes ListChildren read its subfolders from
 * the machine, so the volume is read only as far as the user goes.
 */
#include "ui/widgets/folder_browser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cctype>

namespace ui {
namespace {

constexpr int kPathRole = Qt::UserRole;
constexpr int kListedRole = Qt::UserRole + 1;

bool SameLetter(char a, char b) {
  // toupper is undefined for negative values, which a plain char can hold, hence the casts.
  return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
}

// The subfolders of one folder. Links are not offered: they may lead off the volume.
std::vector<std::string> SubfoldersOf(platform::Machine& machine, const std::string& folder) {
  std::vector<std::string> names;
  const auto entries = machine.ListDirectory(folder);
  // A folder that cannot be listed looks like one without subfolders.
  if (!entries) return names;
  for (const auto& entry : *entries) {
    if (!(entry.Attributes & platform::FILE_ATTRIBUTE_DIRECTORY)) continue;
    if (entry.Attributes & platform::FILE_ATTRIBUTE_REPARSE_POINT) continue;
    if (entry.FileName == "." || entry.FileName == "..") continue;
    names.push_back(entry.FileName);
  }
  // Sorted by bytes, so "Zoo" comes before "apple".
  std::sort(names.begin(), names.end());
  return names;
}

std::string ChildPath(const std::string& folder, const std::string& name) {
  // The root already ends in a backslash: "C:\" and "a" give "C:\a", then "b" gives "C:\a\b".
  // `folder` must not be empty.
  return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// A node whose subfolders are listed when it is first opened.
QTreeWidgetItem* FolderNode(const std::string& path, const QString& caption) {
  auto* node = new QTreeWidgetItem({caption});
  node->setData(0, kPathRole, QString::fromStdString(path));
  node->setData(0, kListedRole, false);
  // Without a forced indicator a node that has no children yet could not be opened by the user,
  // and so would never be listed.
  node->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
  return node;
}

void ListChildren(platform::Machine& machine, QTreeWidgetItem* node) {
  if (node->data(0, kListedRole).toBool()) return;
  // Set before listing, so closing and reopening a node adds no duplicates. A failed listing is
  // not tried again in this dialog either.
  node->setData(0, kListedRole, true);
  const std::string path = node->data(0, kPathRole).toString().toStdString();
  const auto names = SubfoldersOf(machine, path);
  for (const auto& name : names) node->addChild(FolderNode(ChildPath(path, name), QString::fromStdString(name)));
  if (names.empty()) node->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

}  // namespace

std::optional<std::string> TFolderBrowser::Confined(const std::string& path) const {
  if (Root.size() < 3 || path.size() < 3 || !SameLetter(path[0], Root[0]) || path[1] != ':' || path[2] != '\\')
    return std::nullopt;
  std::string folder = Root.substr(0, 3);
  std::size_t at = 3;
  // Rebuilds the path part by part on the root of Root. With Root "C:\", the path "c:\a\\b\" gives
  // the parts "a", "", "b" and "", and so "C:\a\b"; the empty ones drop out. A "." or ".." is
  // refused, not resolved.
  while (at <= path.size()) {
    const std::size_t end = std::min(path.find('\\', at), path.size());
    const std::string part = path.substr(at, end - at);
    if (part == "." || part == "..") return std::nullopt;
    if (!part.empty()) folder = ChildPath(folder, part);
    at = end + 1;
  }
  return folder;
}

std::optional<std::string> TFolderBrowser::Execute(QWidget* parent, platform::Machine& machine) const {
  if (Respond) {
    const auto answer = Respond(*this);
    return answer ? Confined(*answer) : std::nullopt;
  }
  QDialog dialog(parent);
  dialog.setWindowTitle(Title);
  dialog.resize(360, 420);
  auto* tree = new QTreeWidget(&dialog);
  tree->setHeaderHidden(true);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(tree);
  layout->addWidget(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  // Holds the machine by reference, which is enough because exec() below blocks until the dialog
  // is done.
  QObject::connect(tree, &QTreeWidget::itemExpanded, &dialog, [&machine](QTreeWidgetItem* node) {
    ListChildren(machine, node);
  });

  QTreeWidgetItem* root = FolderNode(Root.substr(0, 3), QString::fromStdString(Root.substr(0, 2)));
  tree->addTopLevelItem(root);
  // The root must be in the tree and the itemExpanded connection made by now; this call is what
  // lists the first level.
  root->setExpanded(true);
  tree->setCurrentItem(root);
  if (dialog.exec() != QDialog::Accepted || !tree->currentItem()) return std::nullopt;
  return Confined(tree->currentItem()->data(0, kPathRole).toString().toStdString());
}

}  // namespace ui
