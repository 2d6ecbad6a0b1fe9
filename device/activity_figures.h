#pragma once
// The figures of the read/write activity monitor: two samples of a device's performance
// counters turned into what changed in between, the 13 texts of the list's figures row and
// the two lamps. Pure functions, so every case is testable without a device or a window.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/layouts.h"

namespace device {

// The counters kept from one sample (the previous sample of a monitor). Counts are the
// 32-bit counters of the answer, widened.
struct ActivitySample {
  std::int64_t BytesRead = 0;
  std::int64_t BytesWritten = 0;
  std::int64_t ReadTime = 0;   // 100 ns units
  std::int64_t WriteTime = 0;  // 100 ns units
  std::int64_t IdleTime = 0;   // 100 ns units
  std::int64_t ReadCount = 0;
  std::int64_t WriteCount = 0;
  std::int64_t SplitCount = 0;
  std::int64_t QueryTime = 0;  // 100 ns units
  bool operator==(const ActivitySample&) const = default;
};

[[nodiscard]] ActivitySample SampleOf(const platform::DiskPerformance& performance);

// The manager name of an answer: at most its 8 UTF-16 units, up to the first zero; anything
// but printable ASCII becomes '?' (the answer comes from a driver and is not trusted).
[[nodiscard]] std::string StorageManagerName(const platform::DiskPerformance& performance);

// What changed between two samples. Never negative: when a cumulative counter went backwards
// (the device was re-attached or its counters were reset) the whole interval counts as no
// change. The 32-bit counts wrap, so their change is taken modulo 2^32.
struct ActivityChange {
  std::int64_t BytesRead = 0;
  std::int64_t BytesWritten = 0;
  std::int64_t ReadTime = 0;
  std::int64_t WriteTime = 0;
  std::int64_t IdleTime = 0;
  std::uint32_t ReadCount = 0;
  std::uint32_t WriteCount = 0;
  std::uint32_t SplitCount = 0;
  std::int64_t QueryTime = 0;
  std::uint32_t QueueDepth = 0;  // the current value, not a change
  bool CountersReset = false;
  bool operator==(const ActivityChange&) const = default;
};

[[nodiscard]] ActivityChange CompareSamples(const ActivitySample& previous, const ActivitySample& current,
                                            std::uint32_t queueDepth);

// The list's columns: caption and width in pixels (0: present but not shown).
struct ActivityColumn {
  std::string_view Caption;
  int Width = 0;
};
inline constexpr std::size_t kActivityColumnCount = 13;
inline constexpr std::array<ActivityColumn, kActivityColumnCount> kActivityColumns{{
    {"드라이브", 0},
    {"읽기(KB)", 70},
    {"쓰기(KB)", 70},
    {"R.Time(ms)", 70},
    {"W.Time(ms)", 70},
    {"대기(ms)", 0},
    {"R.CNT", 60},
    {"W.CNT", 60},
    {"작업갯수", 70},
    {"SplitCount", 0},
    {"QueryTime", 0},
    {"드라이브", 0},
    {"관리자", 0},
}};

// The figures row and the lamps after one tick.
struct ActivityRow {
  std::array<std::string, kActivityColumnCount> Texts;  // Texts[0] is the row's caption
  bool ReadLamp = false;                                // data was read in the interval
  bool WriteLamp = false;                               // data was written in the interval
};

[[nodiscard]] ActivityRow FormatActivity(const ActivityChange& change, const std::string& managerName);

// The sampling interval typed by the user: a whole number of milliseconds from 50 to 60000,
// blanks around it allowed; anything else is refused.
inline constexpr int kMinMonitorIntervalMs = 50;
inline constexpr int kMaxMonitorIntervalMs = 60000;
[[nodiscard]] std::optional<int> ParseMonitorInterval(std::string_view text);

}  // namespace device
