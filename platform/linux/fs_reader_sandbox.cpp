#include "platform/linux/fs_reader_sandbox.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <seccomp.h>
#include <sys/prctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

namespace platform::linux_backend {

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;

struct Limit {
  int Resource;
  rlim_t Value;
};

constexpr int kVolume = 3;  // the descriptors drvprobe-fsreader is given
constexpr int kSocket = 4;

// One allowed system call, for any arguments or for one argument's value (a rule per value:
// libseccomp allows the call when any of its rules matches). `Answer0` answers the call
// with success without running it.
struct Allowed {
  int Call;
  int Argument = -1;  // -1: any arguments
  scmp_datum_t Value = 0;
  scmp_datum_t Mask = ~scmp_datum_t{0};
  bool Answer0 = false;
};

// Every system call the reader makes once its walls are up, found with strace on ext4,
// FAT32, exFAT and NTFS volumes as image files and as loop devices: reading the volume,
// answering on the socket, memory that is never executable, and leaving. libext2fs checks
// the descriptor's flags, the caller's ids and dumpability (its secure getenv), the volume's
// type and discard behaviour, and asks to flush the descriptor: the flush is answered
// "done" without touching the disk.
const Allowed kAllowed[] = {
    {SCMP_SYS(pread64), 0, kVolume},
    {SCMP_SYS(read), 0, kVolume},
    {SCMP_SYS(lseek), 0, kVolume},
    {SCMP_SYS(fstat), 0, kVolume},
    {SCMP_SYS(newfstatat), 0, kVolume},
    {SCMP_SYS(ioctl), 1, BLKDISCARDZEROES},
    {SCMP_SYS(ioctl), 1, BLKSSZGET},
    {SCMP_SYS(ioctl), 1, BLKPBSZGET},
    {SCMP_SYS(ioctl), 1, BLKGETSIZE64},
    {SCMP_SYS(fcntl), 1, F_GETFD},
    {SCMP_SYS(fcntl), 1, F_GETFL},
    {SCMP_SYS(fsync), 0, kVolume, ~scmp_datum_t{0}, true},
    {SCMP_SYS(recvfrom), 0, kSocket},
    {SCMP_SYS(recvmsg), 0, kSocket},
    {SCMP_SYS(sendto), 0, kSocket},
    {SCMP_SYS(sendmsg), 0, kSocket},
    {SCMP_SYS(write), 0, kSocket},
    {SCMP_SYS(close)},
    {SCMP_SYS(getuid)},
    {SCMP_SYS(geteuid)},
    {SCMP_SYS(getgid)},
    {SCMP_SYS(getegid)},
    {SCMP_SYS(prctl), 0, PR_GET_DUMPABLE},
    {SCMP_SYS(mmap), 2, 0, PROT_EXEC},
    {SCMP_SYS(munmap)},
    {SCMP_SYS(mremap)},
    {SCMP_SYS(brk)},
    {SCMP_SYS(madvise)},
    {SCMP_SYS(futex)},
    {SCMP_SYS(clock_gettime)},
    {SCMP_SYS(gettimeofday)},
    {SCMP_SYS(rt_sigreturn)},
    {SCMP_SYS(exit_group)},
    {SCMP_SYS(exit)},
};

// What a sanitizer's runtime adds inside the walls: it checks whether memory is readable by
// writing it to a pipe, and looks at its alternate signal stack.
const Allowed kSanitizerAllowed[] = {
    {SCMP_SYS(pipe2)},
    {SCMP_SYS(write)},
    {SCMP_SYS(sigaltstack)},
};

struct FilterFree {
  void operator()(void* ctx) const { seccomp_release(ctx); }
};

bool SetLimits(std::string& why) {
  const std::array<Limit, 5> limits{{
      {RLIMIT_AS, kReaderUnderSanitizer ? RLIM_INFINITY : kReaderAddressSpaceBytes},
      {RLIMIT_CPU, kReaderCpuSeconds},
      {RLIMIT_FSIZE, 0},
      {RLIMIT_CORE, 0},
      {RLIMIT_NOFILE, 16},
  }};
  for (const Limit& l : limits) {
    rlimit now{};
    if (::getrlimit(l.Resource, &now) != 0) return why = "resource limits cannot be read", false;
    // Never raise a limit the owner already set lower.
    const rlim_t value = now.rlim_max != RLIM_INFINITY && now.rlim_max < l.Value ? now.rlim_max : l.Value;
    const rlimit want{value, value};
    if (::setrlimit(l.Resource, &want) != 0) return why = "resource limits cannot be set", false;
  }
  return true;
}

bool DropRights(std::string& why) {
  if (::geteuid() == 0 || ::getuid() == 0) {
    // Direct system calls: this program has one thread, and it alone changes.
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setresgid, kNogroup, kNogroup, kNogroup) != 0 ||
        ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0)
      return why = "the file-system reader could not give up root", false;
  }
  if (::getuid() == 0 || ::geteuid() == 0 || ::getgid() == 0 || ::getegid() == 0)
    return why = "the file-system reader could not give up root", false;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return why = "no-new-privileges cannot be set", false;
  // After the user change, which would have made the process dumpable again.
  if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return why = "the reader cannot be made undumpable", false;
  return true;
}

bool Filter(std::string& why) {
  const std::unique_ptr<void, FilterFree> ctx(seccomp_init(SCMP_ACT_KILL_PROCESS));
  if (!ctx) return why = "the system-call filter cannot be made", false;
  std::vector<Allowed> allowed(std::begin(kAllowed), std::end(kAllowed));
  if (kReaderUnderSanitizer) allowed.insert(allowed.end(), std::begin(kSanitizerAllowed), std::end(kSanitizerAllowed));
  for (const Allowed& a : allowed) {
    const std::uint32_t action = a.Answer0 ? SCMP_ACT_ERRNO(0) : SCMP_ACT_ALLOW;
    const int added =
        a.Argument < 0
            ? seccomp_rule_add(ctx.get(), action, a.Call, 0)
            : seccomp_rule_add(ctx.get(), action, a.Call, 1,
                               scmp_arg_cmp{static_cast<unsigned>(a.Argument), SCMP_CMP_MASKED_EQ, a.Mask, a.Value});
    if (added != 0) return why = "the system-call filter cannot be made", false;
  }
  if (seccomp_load(ctx.get()) != 0) return why = "the system-call filter cannot be loaded", false;
  return true;
}

}  // namespace

bool EnterReaderSandbox(std::string& why) { return SetLimits(why) && DropRights(why) && Filter(why); }

}  // namespace platform::linux_backend
