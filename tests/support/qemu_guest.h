#pragma once
// Runs shell commands in a small Linux guest under QEMU that has one real (emulated) AHCI
// SATA disk, through the harness script qemu-ata/run.sh, and hands back what they printed.
// The guest is for what loop devices cannot show: a real ATA disk, its SMART answers, the
// kernel's own error handling of failing reads.
//
// Where the harness is: $QEMU_ATA_RUN, else ../shared/qemu-ata/run.sh beside the source tree.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/setup_rule.h"

namespace testsupport {

struct QemuGuestOptions {
  std::vector<long long> BadSectors;  // --bad-sector N: reads touching these 512-byte sectors fail
  std::string Image;                  // --image FILE: this file is the disk (writes go to it)
  std::string DiskSize;               // --disk-size SIZE for a blank disk; empty: the harness's default
  std::vector<std::string> Files;     // --file SRC[:DEST]: one host file and its libraries
  std::vector<std::string> AddDirs;   // --add DIR: a folder, on the guest's PATH as /add/<name>
  std::vector<std::string> ExtraArgs; // any other harness option, passed as given
  int TimeoutSeconds = 180;
};

struct QemuGuestResult {
  int ExitCode = -1;        // the commands' exit status; 124 timeout, 125 guest ended early, 2 usage
  std::string Output;       // the commands' stdout and stderr, merged by the guest
  std::string HarnessLog;   // the harness's own stderr (summary line, failures)
  double WallSeconds = 0;   // the whole run, boot included
  [[nodiscard]] bool Finished() const { return ExitCode >= 0 && ExitCode != 124 && ExitCode != 125; }
};

// The harness script's path (it may not exist).
[[nodiscard]] std::string QemuRunScript();

// Why the guest cannot run here (no QEMU, no harness, its guest kernel cache could not be
// prepared), or nullopt when it can. Prepares the cache on the first call (a few seconds
// and a download the first time on a machine); the answer is kept for the process.
[[nodiscard]] std::optional<std::string> QemuGuestUnavailable();

// Boots the guest, runs `commands` (a busybox sh command line) as root, powers it off.
[[nodiscard]] QemuGuestResult RunInQemuGuest(const QemuGuestOptions& options, const std::string& commands);

// Guest output cut into sections: a line "@@NAME" starts one, "@@RC N" ends it with the
// exit status of its commands (the guest scripts print these around each step).
struct GuestSection {
  std::string Text;
  int Status = -1;  // -1 when the section never ended
};
[[nodiscard]] std::map<std::string, GuestSection> Sections(const std::string& output);

}  // namespace testsupport

// In a GoogleTest body: skip with the reason, or fail under CI where the setup must work.
#define DRVPROBE_SKIP_UNLESS_CI(why) DRVPROBE_SETUP_FAILED(why)
