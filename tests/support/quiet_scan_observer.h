#pragma once
// A scan observer that shows nothing and answers "go on" at the bad-block question, for
// tests and benches that only want the scan's results. Override what a caller needs.
#include <cstdint>
#include <string>

#include "scan/scan_observer.h"

namespace testsupport {

class QuietScanObserver : public scan::ScanObserver {
 public:
  void SetLabel(scan::ScanLabel, const std::string&) override {}
  void PaintCell(int, std::uint32_t) override {}
  void RefreshMap() override {}
  void SetGaugeMax(std::int64_t) override {}
  void StepGauge() override {}
  void AppendLog(const std::string&) override {}
  bool AskContinueAfterBad() override { return true; }
  void SetAlertOption(bool) override {}
  void SetButtonCaption(const std::string&) override {}
  void Notify(const scan::ScanNotice&) override {}
};

}  // namespace testsupport
