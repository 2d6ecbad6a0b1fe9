#pragma once
// What the file scan worker reports, gathered for the window instead of posted call by call.
// A volume of tens of thousands of files that cannot be placed finishes them faster than a
// window can lay out one event each; the window takes the gathered state a few times a
// second, so it keeps repainting and its stop button answers however fast files end.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "search/file_scan.h"

namespace ui {

class FileScanFeed final : public search::FileScanObserver {
 public:
  // The log keeps this many latest lines; older ones would be trimmed from the box anyway.
  explicit FileScanFeed(std::size_t logLinesKept) : logLinesKept_(logLinesKept) {}

  struct Batch {
    std::optional<std::string> CurrentFile;
    std::optional<std::pair<std::int64_t, std::int64_t>> Progress;  // done, total
    std::optional<search::FileScanCounts> Counts;
    std::vector<search::FileScanOutcome> Listed;  // files with bad sectors or not checked
    std::vector<std::string> LogLines;
    std::vector<std::string> Notices;
  };

  // On the user-interface thread: everything gathered since the last call, with at most
  // `maxListed` result rows and `maxLogLines` log lines (the rest stays for the next call).
  [[nodiscard]] Batch Take(std::size_t maxListed, std::size_t maxLogLines);
  [[nodiscard]] bool Empty() const;

  // From the worker.
  void FileStarted(std::size_t index, const std::string& path) override;
  void Progress(std::int64_t done, std::int64_t total) override;
  void BadSectorFound(std::int64_t, std::size_t, const std::string&) override {}  // listed per file
  void FileFinished(const search::FileScanOutcome& outcome) override;
  void CountsChanged(const search::FileScanCounts& counts) override;
  void Log(const std::string& line) override;
  void Notify(search::FileScanEnding ending, const std::string& message) override;

  // Whether the result list shows this outcome: clean files are not listed, and a file that
  // could not be checked is never shown as clean.
  [[nodiscard]] static bool Listed(const search::FileScanOutcome& outcome);

 private:
  const std::size_t logLinesKept_;
  mutable std::mutex mutex_;
  Batch pending_;
  std::deque<search::FileScanOutcome> listed_;
  std::deque<std::string> log_;
};

}  // namespace ui
