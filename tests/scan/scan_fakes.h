/*
 * Stands in for both the machine and the observer of a scan, with no hardware and no real waiting.
 * A test fills in a FakeDisk and gives it to FakeMachine, whose CreateFile returns a FakeFile that
 * refers back to the machine, so handles share the clock, the read count and the disk but each has
 * its own position. Reads and pauses move the virtual clock. RecordingObserver keeps what the scan
 * reports for the test to compare afterwards. The machine must outlive the files it opened.
 */
#pragma once
// A one-disk machine for scan tests: bad sectors, a latency per read on a virtual clock,
// scripted queue depths, a disk that goes away, and an observer that records every call.
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "tests/support/null_machine.h"
#include "scan/scan_observer.h"

namespace scan::fakes {

// Only the first sector of a read is looked up: with {100, 200, 50} a read starting at 199 costs
// 50 ms, and one starting at 64 that runs into 100 costs nothing. Overlapping ranges add up.
struct LatencyRange {
  std::int64_t fromSector, toSector;  // [from, to)
  std::uint32_t ms;                   // added to the clock by every read starting in it
};

struct FakeDisk {
  std::string path = "\\\\?\\fake#disk#0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
  std::int64_t sectors = 0;  // readable sectors; reads past them are short
  std::set<std::int64_t> bad;
  std::vector<LatencyRange> latency;
  // {4, 1} with queueDepthAfter 0 answers 4, 1, 0, 0 and so on. A query that fails uses up no
  // answer.
  std::vector<std::uint32_t> queueDepths;  // answers of successive performance queries, then...
  std::uint32_t queueDepthAfter = 0;        // ...this one
  bool performanceFails = false;
  std::uint32_t openError = 0;            // non-zero: CreateFile fails with it
  // A negative value means the disk stays. With 3, three reads are served and the fourth is
  // refused. CreateFile does not look at this; openError decides there.
  std::int64_t goneAfterReads = -1;       // reads after which every request fails: device gone
  std::function<void(int)> onPerformanceQuery;  // called with the query number (from 1)
};

class FakeMachine;

class FakeFile : public platform::File {
 public:
  explicit FakeFile(FakeMachine& m) : machine_(m) {}
  // Takes any offset. One past the end shows only at the next read, which succeeds with zero
  // bytes.
  bool SetFilePointer(std::int64_t offset) override {
    position_ = offset;
    return true;
  }
  bool ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) override;
  bool DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t>, std::span<std::uint8_t> out,
                       std::uint32_t& returned) override;

 private:
  FakeMachine& machine_;
  std::int64_t position_ = 0;
};

// Everything else a scan never asks for fails as on a machine without it.
class FakeMachine : public testsupport::NullMachine {
 public:
  explicit FakeMachine(FakeDisk disk) : disk(std::move(disk)) {}
  FakeDisk disk;
  std::uint32_t clock = 1000;
  // Atomic, unlike the fields around it, so another thread can poll the count during a scan. A
  // read that hits a bad sector counts; one refused because the disk is gone does not.
  std::atomic<int> reads{0};
  int performanceQueries = 0;
  std::vector<std::pair<std::int64_t, std::uint32_t>> readLog;  // (first sector, sector count)
  std::vector<std::uint32_t> beeps;
  std::uint32_t openAccess = 0;
  int pauses = 0;
  std::uint64_t pausedUs = 0;
  std::uint32_t readMs = 0;  // what reads added to the clock

  platform::FileHandle CreateFile(const std::string& path, std::uint32_t access, std::uint32_t, std::uint32_t) override {
    // Stored before the path and openError are checked, so a failed open leaves its access here
    // too.
    openAccess = access;
    if (path != disk.path) {
      platform::SetLastError(platform::ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    if (disk.openError) {
      platform::SetLastError(disk.openError);
      return nullptr;
    }
    return std::make_unique<FakeFile>(*this);
  }
  std::uint32_t GetTickCount() override { return clock; }
  void PauseMicroseconds(std::uint32_t microseconds) override {
    ++pauses;
    pausedUs += microseconds;
    // Worked out from the running total so that fractions of a millisecond are not lost: three
    // pauses of 400 us make 1200 us and move the clock by 1 ms. A value a test puts into clock by
    // hand is overwritten here, so time spent in reads has to be kept in readMs as well.
    clock = 1000 + static_cast<std::uint32_t>(pausedUs / 1000) + readMs;
  }
  void Beep(std::uint32_t frequency, std::uint32_t) override { beeps.push_back(frequency); }

  [[nodiscard]] bool Gone() const { return disk.goneAfterReads >= 0 && reads.load() >= disk.goneAfterReads; }
};

inline bool FakeFile::ReadFile(std::span<std::uint8_t> buffer, std::uint32_t& bytesRead) {
  bytesRead = 0;
  if (machine_.Gone()) {
    platform::SetLastError(platform::ERROR_DEVICE_NOT_CONNECTED);
    return false;
  }
  ++machine_.reads;
  const std::int64_t first = position_ / 512;
  const auto count = static_cast<std::int64_t>(buffer.size() / 512);
  machine_.readLog.emplace_back(first, static_cast<std::uint32_t>(count));
  for (const auto& range : machine_.disk.latency)
    if (first >= range.fromSector && first < range.toSector) {
      machine_.clock += range.ms;
      machine_.readMs += range.ms;
    }
  // The set is sorted, so the first bad sector at or after the start decides: for 64 sectors from
  // 100, a bad 163 fails the read and a bad 164 does not. The whole read then fails with no bytes
  // and the position unmoved, but its time and log entry already count.
  if (auto it = machine_.disk.bad.lower_bound(first); it != machine_.disk.bad.end() && *it < first + count) {
    platform::SetLastError(platform::ERROR_CRC);
    return false;
  }
  // On a disk of 1000 sectors, 64 from 960 give 40, which is 20480 bytes; from 1000 on the result
  // is 0. The rest of the buffer keeps its old contents, so bytesRead tells how much is valid.
  const std::int64_t available = std::max<std::int64_t>(0, std::min(count, machine_.disk.sectors - first));
  std::memset(buffer.data(), 0x5A, static_cast<std::size_t>(available) * 512);
  bytesRead = static_cast<std::uint32_t>(available * 512);
  position_ += bytesRead;
  return true;
}

inline bool FakeFile::DeviceIoControl(std::uint32_t code, std::span<const std::uint8_t>, std::span<std::uint8_t> out,
                                      std::uint32_t& returned) {
  returned = 0;
  if (code != platform::IOCTL_DISK_PERFORMANCE || machine_.disk.performanceFails || machine_.Gone() ||
      out.size() < sizeof(platform::DiskPerformance)) {
    platform::SetLastError(platform::ERROR_INVALID_FUNCTION);
    return false;
  }
  const int n = ++machine_.performanceQueries;
  // Runs before the answer is picked, so the callback can still change the depth this same query
  // returns.
  if (machine_.disk.onPerformanceQuery) machine_.disk.onPerformanceQuery(n);
  platform::DiskPerformance answer{};
  const auto index = static_cast<std::size_t>(n - 1);
  answer.QueueDepth =
      index < machine_.disk.queueDepths.size() ? machine_.disk.queueDepths[index] : machine_.disk.queueDepthAfter;
  std::memcpy(out.data(), &answer, sizeof answer);
  returned = sizeof answer;
  return true;
}

// Records every observer call in order ("label Label4 배드카운트:1", "paint 12 255", ...).
class RecordingObserver : public ScanObserver {
 public:
  // Paints, map refreshes and gauge steps go only to their own fields, so their place among these
  // events is not kept.
  std::vector<std::string> events;
  std::map<ScanLabel, std::string> labels;
  std::vector<std::string> log;
  std::vector<ScanNotice> notices;
  std::vector<std::pair<int, std::uint32_t>> paints;
  int refreshes = 0, gaugeSteps = 0, questions = 0;
  // Stays -1 until SetGaugeMax is called, which tells a maximum of 0 from none at all.
  std::int64_t gaugeMax = -1;
  bool answer = true;  // the answer to the bad-block question
  std::function<void()> onQuestion;

  void SetLabel(ScanLabel label, const std::string& text) override {
    labels[label] = text;
    events.push_back("label " + text);
  }
  void PaintCell(int cell, std::uint32_t colour) override { paints.emplace_back(cell, colour); }
  void RefreshMap() override { ++refreshes; }
  void SetGaugeMax(std::int64_t maximum) override {
    gaugeMax = maximum;
    events.push_back("gauge " + std::to_string(maximum));
  }
  void StepGauge() override { ++gaugeSteps; }
  void AppendLog(const std::string& line) override {
    log.push_back(line);
    events.push_back("log " + line);
  }
  bool AskContinueAfterBad() override {
    ++questions;
    events.push_back("question");
    // Called before answer is read, so the callback can choose the reply as well as act while the
    // question is open.
    if (onQuestion) onQuestion();
    return answer;
  }
  void SetAlertOption(bool on) override { events.push_back(on ? "alert on" : "alert off"); }
  void SetButtonCaption(const std::string& caption) override { events.push_back("button " + caption); }
  void Notify(const ScanNotice& notice) override {
    notices.push_back(notice);
    events.push_back("notice " + notice.Message);
  }
};

}  // namespace scan::fakes
