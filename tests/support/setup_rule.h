#pragma once
// One rule for tests that need something of the machine (root, loop devices, FUSE, QEMU,
// a display, a font): where it is missing the test is skipped with the reason. Under CI
// (CI=true) the machine is set up to have all of it, so a setup that fails there is a
// fault of the setup or of the program and fails the test instead of hiding as a skip.
#include <cstdlib>
#include <cstring>

namespace testsupport {

[[nodiscard]] inline bool UnderCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

}  // namespace testsupport

// GoogleTest: skip with `reason` (a streamable expression), or fail under CI.
#define DRVPROBE_SETUP_FAILED(reason)                                              \
  do {                                                                             \
    if (::testsupport::UnderCi()) GTEST_FAIL() << "setup failed under CI: " << reason; \
    GTEST_SKIP() << reason;                                                        \
  } while (false)

// Qt Test: the same rule with QSKIP and QFAIL; `reason` is a const char*.
#define DRVPROBE_QT_SETUP_FAILED(reason)                 \
  do {                                                   \
    if (::testsupport::UnderCi()) QFAIL(reason);         \
    QSKIP(reason);                                       \
  } while (false)
