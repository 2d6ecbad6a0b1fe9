// drvprobe-cli monitor --drive N | --volume X [--interval MS] [--count K]: the read/write
// activity of a drive or volume, one line per interval (a header line first); with --json
// one JSON object per line with the raw changes as numbers. The counters need no rights, so
// a user runs it without the helper. Ctrl-C ends it (exit status 0).
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/cli/ata_drive_choice.h"
#include "app/cli/command.h"
#include "device/activity_monitor.h"
#include "device/system_drives.h"
#include "platform/errors.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;
const std::string kPrefix = "drvprobe-cli monitor";

volatile std::sig_atomic_t interrupted = 0;
extern "C" void OnInterrupt(int) { interrupted = 1; }

// Ctrl-C and a polite kill end the loop between ticks; a closed pipe ends it at the next line.
void CatchInterrupts() {
  struct sigaction action{};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a sleep ends at once
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

// Waits out the interval on this computer's clock, ending early on Ctrl-C.
void SleepInterruptibly(int milliseconds) {
  timespec rest{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000};
  while (!interrupted && ::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}

std::optional<device::MonitorTarget> DriveTarget(Context& ctx, long long n) {
  device::T_SystemDrives drives(ctx.machine);
  drives.Refresh({.VolumeFileSystems = false, .PartitionList = false});
  const auto count = static_cast<long long>(drives.Drives.size());
  if (n >= 0 && n < count) return device::MonitorTargetOf(drives.Drives[static_cast<std::size_t>(n)], 0);
  if (count == 0 && ctx.realDrives) {
    // Without rights no drive opens for the inventory; the counters still can be read, and
    // the drives keep the order the inventory gives them.
    const auto interfaces = ctx.machine.EnumerateDeviceInterfaces(platform::InterfaceClass::Disk);
    if (interfaces && n >= 0 && n < static_cast<long long>(interfaces->size())) {
      const std::string& path = (*interfaces)[static_cast<std::size_t>(n)].DevicePath;
      return device::MonitorTarget{path, path};
    }
  }
  if (count == 0)
    std::fprintf(stderr, "%s: there is no drive %lld: no drive was found\n", kPrefix.c_str(), n);
  else
    std::fprintf(stderr, "%s: there is no drive %lld: drives are numbered 0 to %lld (see drvprobe-cli list)\n",
                 kPrefix.c_str(), n, count - 1);
  return std::nullopt;
}

char VolumeLetter(const std::string& text) {
  std::string letter = text;
  if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
    throw UsageError("--volume takes a drive letter (C or C:), not \"" + text + "\"");
  return static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
}

// Columns of the text lines: the figures row without its two "ON" columns.
constexpr int kTextColumns[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12};

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0xE0 && c < 0xF0) {
      width += 2;  // the Hangul of the captions: three bytes, two columns
      i += 2;
    } else if ((c & 0xC0) != 0x80) {
      ++width;
    }
  }
  return width;
}

std::string TextLine(const std::function<std::string(int)>& cell) {
  std::string line;
  for (const int column : kTextColumns) {
    const std::string text = cell(column);
    const std::size_t width = std::max<std::size_t>(DisplayWidth(device::kActivityColumns[column].Caption), 10);
    const std::size_t have = DisplayWidth(text);
    if (!line.empty()) line += ' ';
    line += std::string(have < width ? width - have : 0, ' ') + text;
  }
  return line;
}

Json TickJson(long long tick, const device::ActivityTick& t) {
  const auto& c = t.Change;
  return Json{{"Tick", tick},
              {"BytesRead", c.BytesRead},
              {"BytesWritten", c.BytesWritten},
              {"ReadTime", c.ReadTime},
              {"WriteTime", c.WriteTime},
              {"IdleTime", c.IdleTime},
              {"ReadCount", c.ReadCount},
              {"WriteCount", c.WriteCount},
              {"QueueDepth", c.QueueDepth},
              {"SplitCount", c.SplitCount},
              {"QueryTime", c.QueryTime},
              {"CountersReset", c.CountersReset},
              {"ReadLamp", t.Row.ReadLamp},
              {"WriteLamp", t.Row.WriteLamp},
              {"StorageManagerName", t.Row.Texts[12]}};
}

// One line out; false when nobody reads any more (a closed pipe).
bool Emit(const std::string& line) { return std::printf("%s\n", line.c_str()) >= 0 && std::fflush(stdout) == 0; }

int Run(Context& ctx) {
  ArgReader args(ctx.args);
  const std::optional<long long> drive = args.OptionalInteger("--drive");
  std::string volumeText, intervalText = "1000";
  const bool volume = args.Value("--volume", volumeText);
  (void)args.Value("--interval", intervalText);
  const std::optional<long long> count = args.OptionalInteger("--count");
  args.RejectUnknown();
  if (drive.has_value() == volume) throw UsageError("monitor needs one of --drive N and --volume X");
  const std::optional<int> interval = device::ParseMonitorInterval(intervalText);
  if (!interval)
    throw UsageError("--interval takes a whole number of milliseconds from " +
                     std::to_string(device::kMinMonitorIntervalMs) + " to " +
                     std::to_string(device::kMaxMonitorIntervalMs) + ", not \"" + intervalText + "\"");
  if (count && *count < 1) throw UsageError("--count takes a number of intervals of 1 or more");

  const std::optional<device::MonitorTarget> target =
      volume ? device::MonitorTargetOfVolume(VolumeLetter(volumeText)) : DriveTarget(ctx, *drive);
  if (!target) return 2;
  device::TActivityMonitor monitor(ctx.machine);
  if (!monitor.Open(target->Path)) {
    std::fprintf(stderr, "%s: %s cannot be opened (error %u)\n", kPrefix.c_str(), Printable(target->Label).c_str(),
                 monitor.LastError());
    return 2;
  }
  if (!monitor.TakeBaseline()) {
    std::fprintf(stderr, "%s: %s does not answer the performance query (error %u)\n", kPrefix.c_str(),
                 Printable(target->Label).c_str(), monitor.LastError());
    return 2;
  }
  CatchInterrupts();
  std::fprintf(stderr, "%s: %s every %d ms%s\n", kPrefix.c_str(), Printable(target->Label).c_str(), *interval,
               count ? "" : "; Ctrl-C ends");
  if (!ctx.json && !Emit(TextLine([](int column) { return std::string(device::kActivityColumns[column].Caption); })))
    return 0;
  for (long long tick = 1; !count || tick <= *count; ++tick) {
    SleepInterruptibly(*interval);
    if (!ctx.realDrives) ctx.machine.Sleep(static_cast<std::uint32_t>(*interval));  // a simulated machine's clock
    if (interrupted) break;
    const auto sample = monitor.Tick();
    if (!sample) {
      std::fprintf(stderr, "%s: %s stopped answering the performance query (error %u%s)\n", kPrefix.c_str(),
                   Printable(target->Label).c_str(), monitor.LastError(),
                   monitor.LastError() == platform::ERROR_DEVICE_NOT_CONNECTED ? ": the device is gone" : "");
      return 2;
    }
    const std::string line =
        ctx.json ? TickJson(tick, *sample).dump(-1, ' ', false, Json::error_handler_t::replace)
                 : TextLine([&](int column) { return Printable(sample->Row.Texts[static_cast<std::size_t>(column)]); });
    if (!Emit(line)) break;
  }
  return 0;
}

const Registration registration("monitor",
                                "read/write activity of a drive or volume: --drive N | --volume X "
                                "[--interval MS] [--count K] (needs no rights)",
                                Run, Rights::UserSuffices);

}  // namespace

}  // namespace cli
