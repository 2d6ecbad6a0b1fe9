#pragma once
// The kernel's protection of links in shared sticky folders (fs.protected_symlinks=1, the
// Debian default), switched on for one test where this machine has it off, and put back
// after. Only root may change it; `Ready()` says whether the protection is in force.
#include <fstream>
#include <string>

namespace testsupport {

class ProtectedSymlinks {
 public:
  ProtectedSymlinks() {
    previous_ = Read();
    if (previous_ == "0") Write("1");
    ready_ = Read() == "1";
  }
  ~ProtectedSymlinks() {
    if (previous_ == "0") Write("0");
  }
  ProtectedSymlinks(const ProtectedSymlinks&) = delete;
  ProtectedSymlinks& operator=(const ProtectedSymlinks&) = delete;
  [[nodiscard]] bool Ready() const { return ready_; }

 private:
  static constexpr const char* kSetting = "/proc/sys/fs/protected_symlinks";
  static std::string Read() {
    std::ifstream in(kSetting);
    std::string value;
    in >> value;
    return value;
  }
  static void Write(const char* value) {
    std::ofstream out(kSetting);
    out << value << '\n';
  }
  std::string previous_;
  bool ready_ = false;
};

}  // namespace testsupport
