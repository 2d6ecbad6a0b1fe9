/*
 * Turns raw disk performance counters into the texts and lamps of one monitor row. SampleOf copies
 * the counters out of a driver answer, CompareSamples subtracts an earlier sample from a later
 * one, and FormatActivity renders the difference together with the name from StorageManagerName.
 * No state is held here, so the caller has to keep the previous sample between ticks.
 * ParseMonitorInterval stands apart from that path and checks the typed sampling interval.
 */
#include "device/activity_figures.h"

#include <charconv>
#include <cstdio>

namespace device {

namespace {

// Time counters are in 100 ns units: a change of 25000 gives 2.5 and shows as "2.50ms".
constexpr double kMsPer100ns = 0.0001;

std::string Fixed2(double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f%s", value, unit);
  return text;
}

// "0" when nothing changed, else the change scaled, with two decimals and the unit.
std::string ChangeText(std::int64_t change, double scale, const char* unit) {
  // A bare "0" means no change at all; a change of 1 byte is about 0.00098 KB and reads "0.00KB".
  if (change == 0) return "0";
  return Fixed2(static_cast<double>(change) * scale, unit);
}

std::int64_t NonNegative(std::int64_t previous, std::int64_t current) {
  return current > previous ? current - previous : 0;
}

std::uint32_t CountChange(std::int64_t previous, std::int64_t current) {
  // Subtracting as unsigned and keeping the low 32 bits carries the count across a wrap: from
  // 4294967290 to 4 gives 10.
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(current) - static_cast<std::uint64_t>(previous));
}

}  // namespace

ActivitySample SampleOf(const platform::DiskPerformance& p) {
  ActivitySample s;
  s.BytesRead = p.BytesRead;
  s.BytesWritten = p.BytesWritten;
  s.ReadTime = p.ReadTime;
  s.WriteTime = p.WriteTime;
  s.IdleTime = p.IdleTime;
  s.ReadCount = p.ReadCount.get();
  s.WriteCount = p.WriteCount.get();
  s.SplitCount = p.SplitCount.get();
  s.QueryTime = p.QueryTime;
  return s;
}

std::string StorageManagerName(const platform::DiskPerformance& p) {
  std::string name;
  for (const auto& unit : p.StorageManagerName) {
    const std::uint16_t c = unit.get();
    if (c == 0) break;
    name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  return name;
}

ActivityChange CompareSamples(const ActivitySample& previous, const ActivitySample& current, std::uint32_t queueDepth) {
  ActivityChange change;
  // Set before the reset check, so the queue depth is still reported when the rest stays zero.
  change.QueueDepth = queueDepth;
  // Byte and time totals only grow while a device stays attached; one that went backwards
  // means fresh counters, and nothing of the interval can be told.
  change.CountersReset = current.BytesRead < previous.BytesRead || current.BytesWritten < previous.BytesWritten ||
                         current.ReadTime < previous.ReadTime || current.WriteTime < previous.WriteTime;
  if (change.CountersReset) return change;
  change.BytesRead = current.BytesRead - previous.BytesRead;
  change.BytesWritten = current.BytesWritten - previous.BytesWritten;
  change.ReadTime = current.ReadTime - previous.ReadTime;
  change.WriteTime = current.WriteTime - previous.WriteTime;
  // Idle and query time take no part in the reset test; if one goes backwards, only that figure
  // becomes 0.
  change.IdleTime = NonNegative(previous.IdleTime, current.IdleTime);
  change.QueryTime = NonNegative(previous.QueryTime, current.QueryTime);
  // A lower count is an ordinary wrap, which is why counts are not tested for a reset either.
  change.ReadCount = CountChange(previous.ReadCount, current.ReadCount);
  change.WriteCount = CountChange(previous.WriteCount, current.WriteCount);
  change.SplitCount = CountChange(previous.SplitCount, current.SplitCount);
  return change;
}

ActivityRow FormatActivity(const ActivityChange& change, const std::string& managerName) {
  ActivityRow row;
  // Indexes must match the order of kActivityColumns.
  auto& t = row.Texts;
  t[0] = "ON";
  t[1] = ChangeText(change.BytesRead, 1.0 / 1024, "KB");
  t[2] = ChangeText(change.BytesWritten, 1.0 / 1024, "KB");
  t[3] = ChangeText(change.ReadTime, kMsPer100ns, "ms");
  t[4] = ChangeText(change.WriteTime, kMsPer100ns, "ms");
  t[5] = ChangeText(change.IdleTime, kMsPer100ns, "ms");
  t[6] = std::to_string(change.ReadCount);
  t[7] = std::to_string(change.WriteCount);
  t[8] = std::to_string(change.QueueDepth);
  t[9] = std::to_string(change.SplitCount);
  t[10] = ChangeText(change.QueryTime, kMsPer100ns, "ms");
  t[11] = "ON";
  t[12] = managerName;
  // Lamps follow the raw byte change, so they light even when the text rounds to "0.00KB".
  row.ReadLamp = change.BytesRead != 0;
  row.WriteLamp = change.BytesWritten != 0;
  return row;
}

std::optional<int> ParseMonitorInterval(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  int value = 0;
  const char* end = text.data() + text.size();
  // Parsing stops at the first non-digit, so "100ms" leaves next short of end and is refused; a
  // number too large for int sets ec.
  const auto [next, ec] = std::from_chars(text.data(), end, value, 10);
  // from_chars takes no "+", no blanks inside and no base prefix.
  if (text.empty() || text.front() == '-' || ec != std::errc() || next != end) return std::nullopt;
  if (value < kMinMonitorIntervalMs || value > kMaxMonitorIntervalMs) return std::nullopt;
  return value;
}

}  // namespace device
