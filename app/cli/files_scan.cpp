// drvprobe-cli files --scan and --on-sectors: the file bad-sector scan over the listed files,
// with Ctrl-C as the stop button, and the look-up of the files that occupy given sectors.
#include "app/cli/files_scan.h"

#include "app/cli/interrupt_watch.h"
#include "app/cli/text_out.h"

#include <unistd.h>  // isatty

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "search/file_scan.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;
using search::FileScanEnding;
using search::FileScanOutcome;
using search::FileScanResult;

// The main thread sleeps this long between looks at the interrupt counter, so a second Ctrl-C is
// noticed within about 100 ms even when the worker hangs in a read.
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr auto kProgressEvery = std::chrono::seconds(1);

// File names need not be valid UTF-8, and dump() throws on such bytes by default. The replace
// handler writes a replacement character instead, so one odd name cannot cost the whole report.
std::string Text(const Json& j) { return j.dump(1, ' ', false, Json::error_handler_t::replace); }

// The cast matters: isalpha is undefined for negative values, which a plain char above 0x7F can
// have.
bool ValidLetter(char letter) { return std::isalpha(static_cast<unsigned char>(letter)) != 0; }

// Keeps a copy of every finished file (the worker's own list must not be read while it may
// still run) and the counts; progress on stderr when it is a terminal.
class CliFileObserver : public search::FileScanObserver {
 public:
  // With terminal false, ShowProgress draws nothing, so redirected output gets no control
  // sequences; messages passed to Say still appear.
  CliFileObserver(std::ostream& err, bool terminal) : err_(err), terminal_(terminal) {}

  void FileStarted(std::size_t, const std::string& path) override {
    std::lock_guard lock(mutex_);
    current_ = path;
  }
  // Only stores the numbers. Drawing is left to ShowProgress on the waiting thread, so the rate of
  // these calls does not affect the terminal.
  void Progress(std::int64_t done, std::int64_t total) override {
    std::lock_guard lock(mutex_);
    done_ = done;
    total_ = total;
  }
  void BadSectorFound(std::int64_t, std::size_t, const std::string&) override {}
  void FileFinished(const FileScanOutcome& outcome) override {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(outcome);
  }
  void CountsChanged(const search::FileScanCounts& counts) override {
    std::lock_guard lock(mutex_);
    counts_ = counts;
  }
  void Log(const std::string&) override {}  // results go to stdout at the end; notices below
  void Notify(FileScanEnding, const std::string& message) override { Say(message); }

  // Erases the progress line under the same lock that covers the message, so the text starts at
  // column one and no redraw slips in between.
  void Say(const std::string& line) {
    std::lock_guard lock(mutex_);
    ClearLocked();
    err_ << line << '\n' << std::flush;
  }
  void ShowProgress() {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    // A total of 0, as before the first Progress call, gives 0 instead of a division by zero; 512
    // of 2048 gives 25.0.
    const double percent = total_ > 0 ? 100.0 * static_cast<double>(done_) / static_cast<double>(total_) : 0;
    char line[96];
    // The line starts by returning to column one and erasing what was there, so a shorter path
    // leaves no tail of a longer one. The path is streamed separately because its length has no
    // fixed bound, unlike this buffer.
    std::snprintf(line, sizeof line, "\r\033[K%.1f%%  진행된 파일 %lld  오류발견 파일 %lld  ", percent,
                  static_cast<long long>(counts_.Done), static_cast<long long>(counts_.WithBadSectors));
    err_ << line << current_ << std::flush;
    shown_ = true;
  }
  void ClearProgress() {
    std::lock_guard lock(mutex_);
    ClearLocked();
  }
  // Returns a copy made under the lock, so the caller can print at leisure while the worker goes
  // on appending.
  [[nodiscard]] std::vector<FileScanOutcome> Outcomes() {
    std::lock_guard lock(mutex_);
    return outcomes_;
  }

 private:
  // The caller must hold mutex_; locking here as well would deadlock, since std::mutex is not
  // recursive. Does nothing unless a progress line is on screen.
  void ClearLocked() {
    if (!shown_) return;
    err_ << "\r\033[K" << std::flush;
    shown_ = false;
  }

  std::ostream& err_;
  const bool terminal_;
  std::mutex mutex_;
  std::string current_;
  std::int64_t done_ = 0;
  std::int64_t total_ = 0;
  search::FileScanCounts counts_;
  std::vector<FileScanOutcome> outcomes_;
  bool shown_ = false;
};

// Each outcome is counted once, by its result. A file stopped halfway counts as Stopped even when
// bad sectors were already found in it.
struct Summary {
  long long Clean = 0, WithBad = 0, NotChecked = 0, Stopped = 0, NotReached = 0;
};

Summary Summarise(const std::vector<FileScanOutcome>& outcomes, std::size_t files) {
  Summary s;
  for (const auto& o : outcomes) {
    switch (o.Result) {
      case FileScanResult::Clean: ++s.Clean; break;
      case FileScanResult::HasBadSectors: ++s.WithBad; break;
      case FileScanResult::NotChecked: ++s.NotChecked; break;
      case FileScanResult::Stopped: ++s.Stopped; break;
    }
  }
  // Listed files without an outcome were not reached: 10 files with 7 outcomes give 3. The min
  // keeps the unsigned subtraction from wrapping if there were more outcomes than files.
  s.NotReached = static_cast<long long>(files - std::min(files, outcomes.size()));
  return s;
}

std::string JoinSectors(const std::vector<std::int64_t>& sectors) {
  std::string text;
  for (std::size_t i = 0; i < sectors.size(); ++i) text += (i ? ", " : "") + std::to_string(sectors[i]);
  return text;
}

// Prints the result as one JSON document or as text. Both the normal and the abandoned ending come
// through here, so it works only on its arguments and never touches the scan state, which a
// running worker may still be changing.
void PrintScan(std::ostream& out, bool json, char letter, const std::string& disk, const std::string& notice,
               FileScanEnding ending, bool abandoned, const std::vector<FileScanOutcome>& outcomes, std::size_t files,
               std::int64_t bytesRead, const std::vector<search::UnreadableEntry>& unreadable) {
  const Summary s = Summarise(outcomes, files);
  // A stop by the user is not a failure, so the notice is printed only for the remaining endings.
  const bool failed = ending != FileScanEnding::Completed && ending != FileScanEnding::StoppedByUser;
  if (json) {
    Json j;
    j["Volume"] = std::string(1, letter);
    j["Disk"] = disk;
    j["Ending"] = search::EndingName(ending);
    j["Abandoned"] = abandoned;
    if (failed) j["Notice"] = notice;
    j["BytesRead"] = bytesRead;
    Json list = Json::array();
    for (const auto& o : outcomes) {
      Json f;
      f["Index"] = o.Index;
      f["Path"] = o.Path;
      f["Result"] = search::ResultName(o.Result);
      // Reason and Error appear only for files that were not checked; readers of the JSON must
      // expect them to be absent otherwise.
      if (o.Result == FileScanResult::NotChecked) {
        f["Reason"] = search::ReasonName(o.Reason);
        f["Error"] = o.Error;
      }
      f["Sectors"] = o.Sectors;
      f["BadSectors"] = o.BadSectors;
      list.push_back(std::move(f));
    }
    j["Files"] = std::move(list);
    Json unexamined = Json::array();
    for (const auto& u : unreadable)
      unexamined.push_back(Json{{"Path", u.Path}, {"Error", u.Error}, {"RestOfFolder", u.RestOfFolder}});
    j["Unreadable"] = std::move(unexamined);
    j["Clean"] = s.Clean;
    j["WithBadSectors"] = s.WithBad;
    j["NotChecked"] = s.NotChecked;
    j["Stopped"] = s.Stopped;
    j["NotReached"] = s.NotReached;
    j["UnreadableCount"] = unreadable.size();
    out << Text(j) << '\n';
  } else {
    for (const auto& o : outcomes) {
      out << Printable(o.Path) << ": ";
      switch (o.Result) {
        case FileScanResult::Clean: out << "clean"; break;
        case FileScanResult::HasBadSectors: out << "BAD SECTORS " << JoinSectors(o.BadSectors); break;
        case FileScanResult::NotChecked:
          out << "not checked (" << search::ReasonText(o.Reason);
          if (o.Error != 0) out << ", 오류 " << o.Error;
          out << ")";
          break;
        case FileScanResult::Stopped:
          out << "stopped inside the file";
          // The sectors found before the stop are still real findings, so they are listed although
          // the file is not counted as having bad sectors.
          if (!o.BadSectors.empty()) out << ", BAD SECTORS so far " << JoinSectors(o.BadSectors);
          break;
      }
      out << '\n';
    }
    for (const auto& u : unreadable)
      out << u.Path << (u.RestOfFolder ? "*" : "") << ": unreadable (오류 " << u.Error << ")\n";
    out << "files: " << files << ", clean: " << s.Clean << ", with bad sectors: " << s.WithBad
        << ", not checked: " << s.NotChecked;
    if (s.Stopped) out << ", stopped inside: " << s.Stopped;
    if (s.NotReached) out << ", not reached: " << s.NotReached;
    if (!unreadable.empty()) out << ", unreadable: " << unreadable.size();
    out << '\n';
    out << "ended: " << search::EndingName(ending) << (abandoned ? " (given up during a read)" : "") << '\n';
    if (failed) out << "  " << notice << '\n';
    // Only a clean result says anything good about a file; this note keeps a short list of
    // findings from being read as a complete check.
    if (s.NotChecked + s.Stopped + s.NotReached > 0)
      out << "note: files not checked, stopped or not reached are not known to be clean\n";
    if (!unreadable.empty()) out << "note: unreadable entries were not examined: the result is incomplete\n";
  }
  out.flush();
}

}  // namespace

int RunFileScan(platform::Machine& machine, char letter, const std::vector<std::string>& files, bool json,
                std::ostream& out, std::ostream& err) {
  return RunFileScan(machine, letter, search::ScanFilesOf(files), {}, json, out, err);
}

int RunFileScan(platform::Machine& machine, char letter, const std::vector<search::ScanFile>& files,
                const std::vector<search::UnreadableEntry>& unreadable, bool json, std::ostream& out,
                std::ostream& err) {
  if (!ValidLetter(letter)) {
    err << "drvprobe-cli: files --scan needs a drive letter, not '" << letter << "'\n";
    return 2;
  }
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  search::FileScanState state;
  // Progress is drawn only when err really is the process's stderr and that is a terminal. The
  // address comparison keeps control sequences out of any other stream a caller passes in.
  CliFileObserver observer(err, &err == &std::cerr && isatty(STDERR_FILENO) == 1);

  // Installed before the worker starts, so an early Ctrl-C already sets StopRequested instead of
  // ending the process. It refers to state, which must therefore be declared first.
  InterruptWatch interrupts(state.StopRequested);
  // The scan runs on its own thread because a read can block for long while this thread must keep
  // answering Ctrl-C. The lambda captures locals by reference, so the function may not return
  // normally while the worker runs.
  std::packaged_task<FileScanEnding()> task([&] { return search::RunListedFileScan(machine, letter, files, state, observer); });
  std::future<FileScanEnding> done = task.get_future();
  std::thread worker(std::move(task));
  bool acknowledged = false;
  bool abandoned = false;
  auto nextProgress = std::chrono::steady_clock::now() + kProgressEvery;
  while (done.wait_for(kPoll) != std::future_status::ready) {
    const int presses = interrupts.Presses();
    // The first press only asks the worker to stop; the second gives up on it. Two presses within
    // one poll interval come straight here, without the waiting message.
    if (presses >= 2) {
      abandoned = true;
      break;
    }
    // The count stays at 1 over many polls, so acknowledged keeps the message from repeating every
    // 100 ms.
    if (presses == 1 && !acknowledged) {
      observer.Say(kWaitingForRead);
      acknowledged = true;
    }
    if (std::chrono::steady_clock::now() >= nextProgress) {
      nextProgress += kProgressEvery;
      observer.ShowProgress();
    }
  }
  observer.ClearProgress();

  if (abandoned) {
    // The worker may never come back from its read: print what the observer copied and end
    // the process without waiting for it.
    PrintScan(out, json, letter, "", "", FileScanEnding::StoppedByUser, true, observer.Outcomes(), files.size(),
              state.BytesDone.load(), unreadable);
    err.flush();
    // Returning would destroy a thread that is still joinable, which calls std::terminate, and
    // would free locals the worker still uses. _Exit runs no destructors and need not flush
    // streams, which is why out and err are flushed beforehand.
    std::_Exit(kExitAbandoned);
  }
  // After the join nothing else touches state, so the code below reads its lists directly instead
  // of the observer's copies.
  worker.join();
  // Rethrows here any exception that left the scan on the worker thread.
  const FileScanEnding ending = done.get();
  interrupts.Restore();
  PrintScan(out, json, letter, state.Volume.DiskPath, state.Notice, ending, false, state.Outcomes, files.size(),
            state.BytesDone.load(), unreadable);

  // These endings return 2 even when bad sectors were found before the failure. A scan stopped by
  // the user is judged by its findings so far, like a completed one.
  switch (ending) {
    case FileScanEnding::VolumeUnknown:
    case FileScanEnding::OpenFailed:
    case FileScanEnding::DeviceGone:
    case FileScanEnding::ReadError:
    case FileScanEnding::VolumeChanged: return 2;
    default: break;
  }
  return state.Counts.WithBadSectors > 0 ? 1 : 0;
}

int RunOnSectors(platform::Machine& machine, char letter, const std::vector<std::string>& files,
                 const std::vector<std::uint64_t>& sectors, bool json, std::ostream& out, std::ostream& err) {
  return RunOnSectors(machine, letter, search::ScanFilesOf(files), sectors, json, out, err);
}

int RunOnSectors(platform::Machine& machine, char letter, const std::vector<search::ScanFile>& files,
                 const std::vector<std::uint64_t>& sectors, bool json, std::ostream& out, std::ostream& err) {
  if (!ValidLetter(letter)) {
    err << "drvprobe-cli: files --on-sectors needs a drive letter, not '" << letter << "'\n";
    return 2;
  }
  letter = static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  std::vector<std::int64_t> asked;
  for (std::uint64_t s : sectors) {
    // Sector numbers are signed from here on, and a larger value would turn negative in the cast.
    // One such number rejects the whole request before any look-up.
    if (s > static_cast<std::uint64_t>(INT64_MAX)) {
      err << "drvprobe-cli: sector " << s << " is beyond any disk\n";
      return 2;
    }
    asked.push_back(static_cast<std::int64_t>(s));
  }
  auto answer = search::FindListedSectorOwners(machine, letter, files, asked);
  if (auto* problem = std::get_if<search::VolumeProblem>(&answer)) {
    err << "drvprobe-cli: " << problem->Message << '\n';
    return 2;
  }
  const auto& a = std::get<search::SectorOwners>(answer);
  // Every asked sector, in ascending order, with the files on it (none is an answer too).
  std::map<std::int64_t, std::vector<std::string>> bySector;
  // Indexing alone creates an empty entry, so sectors without an owner still get an answer, and
  // repeated ones merge. Asking for 900, 100, 900 with one file on 100 gives 100 with that path,
  // then 900 with none.
  for (std::int64_t s : asked) bySector[s];
  for (const auto& o : a.Owners) bySector[o.Sector].push_back(o.Path);
  // The binary search relies on OutsideVolume being in ascending order.
  auto outside = [&](std::int64_t s) { return std::binary_search(a.OutsideVolume.begin(), a.OutsideVolume.end(), s); };
  // Both ends are inclusive disk sectors: a partition at 2048 with 1000 sectors spans 2048 to
  // 3047.
  const std::int64_t first = a.Volume.PartitionSector, last = a.Volume.PartitionSector + a.Volume.PartitionSectors - 1;

  if (json) {
    Json j;
    j["Volume"] = std::string(1, letter);
    j["Disk"] = a.Volume.DiskPath;
    j["FirstSector"] = first;
    j["LastSector"] = last;
    Json list = Json::array();
    for (const auto& [sector, paths] : bySector) {
      Json e;
      e["Sector"] = sector;
      e["OutsideVolume"] = outside(sector);
      e["Files"] = paths;
      list.push_back(std::move(e));
    }
    j["Sectors"] = std::move(list);
    Json unknown = Json::array();
    // The JSON lists every unmapped file with its reason, including those without extents, which
    // the text output only counts.
    for (const auto& o : a.NotMapped) {
      Json f;
      f["Path"] = o.Path;
      f["Reason"] = search::ReasonName(o.Reason);
      f["Error"] = o.Error;
      unknown.push_back(std::move(f));
    }
    j["NotMapped"] = std::move(unknown);
    out << Text(j) << '\n';
  } else {
    for (const auto& [sector, paths] : bySector) {
      // The early continue keeps an outside sector from also being reported as holding no listed
      // file, which would suggest that it had been looked up within the volume.
      if (outside(sector)) {
        out << "LBA " << sector << " → outside " << letter << ": (sectors " << first << " ~ " << last << ")\n";
        continue;
      }
      if (paths.empty()) out << "LBA " << sector << " → no listed file\n";
      for (const auto& p : paths) out << "LBA " << sector << " → " << Printable(p) << '\n';
    }
    // Files without extents of their own (empty, or data inside their record) are counted;
    // any other file whose place is unknown could be on an asked sector: name it.
    std::size_t withoutData = 0;
    for (const auto& o : a.NotMapped) {
      if (o.Reason == search::NotCheckedReason::NoExtents) {
        ++withoutData;
        continue;
      }
      out << "unknown place: " << Printable(o.Path) << " (" << search::ReasonText(o.Reason) << ")\n";
    }
    if (withoutData > 0) out << "files without data blocks of their own: " << withoutData << '\n';
  }
  out.flush();
  return 0;
}

}  // namespace cli
