#pragma once
// The folder browser of the file scan window: the folders of one volume as a tree, listed
// through the machine, opening on the volume's root. It can only give folders of that volume,
// in letter form ("X:\dir\sub", no trailing backslash; the root itself as "X:\"). Tests answer
// it through Respond instead of the user.
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "platform/machine.h"

class QWidget;

namespace ui {

class TFolderBrowser {
 public:
  std::string Root;  // "X:\"
  QString Title;

  // Answers in place of the user: a folder in letter form, or nullopt for Cancel.
  using Responder = std::function<std::optional<std::string>(const TFolderBrowser& browser)>;
  Responder Respond;

  // The chosen folder, or nullopt when cancelled. An answer outside the volume is no choice.
  [[nodiscard]] std::optional<std::string> Execute(QWidget* parent, platform::Machine& machine) const;

  // `path` as a folder of Root in letter form: the letter's case and separators of Root,
  // no trailing backslash below the root; nullopt when it lies elsewhere or climbs with "..".
  [[nodiscard]] std::optional<std::string> Confined(const std::string& path) const;
};

}  // namespace ui
