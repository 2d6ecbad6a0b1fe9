#pragma once
// Shared pieces of the volume engine tests: an observer that keeps the texts, and a
// simulated machine loaded from JSON text.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sim/sim_machine.h"
#include "volume/defrag.h"

namespace voltest {

class RecordingObserver : public volume::DefragObserver {
 public:
  void ReportStatus(int level, const volume::FileNode*, const std::string& text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::to_string(level) + " " + text);
  }
  void ReportText(const std::string& text) override {
    std::lock_guard lock(mutex_);
    lines_.push_back("text " + text);
  }
  [[nodiscard]] std::vector<std::string> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  [[nodiscard]] bool Has(const std::string& line) const {
    for (const auto& l : Lines())
      if (l == line) return true;
    return false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline std::unique_ptr<platform::sim::SimMachine> Load(const std::string& json) {
  return platform::sim::SimMachine::FromJsonText(json, "test.json");
}

// The run pixels of a raster as letters: F free, U used, Z zone, W whole file, G fragment,
// anything else '?'. Scheme 0 colours.
inline std::string Letters(const volume::VolumeRaster& r, int runRows) {
  const auto s = volume::SchemeColors(0);
  std::string out;
  for (std::size_t i = 0; i < static_cast<std::size_t>(r.Width) * runRows; ++i) {
    const auto c = r.Pixels[i];
    out += c == s.FreeColor ? 'F' : c == s.UsedColor ? 'U' : c == s.ZoneColor ? 'Z' : c == s.WholeFileColor ? 'W'
         : c == s.FragmentColor ? 'G' : '?';
  }
  return out;
}

}  // namespace voltest
