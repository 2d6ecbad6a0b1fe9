// drvprobe-cli info --drive N [--no-wake]: the drive information view of a drive — the
// model, the features it reports as supported, the eleven IDENTIFY values and its volumes.
// --no-wake leaves a drive in standby alone (exit status 3).
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/cli/ata_drive_choice.h"
#include "app/cli/command.h"
#include "device/ata_cmd.h"
#include "device/identify_info.h"
#include "device/system_drives.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;
constexpr std::string_view kUdmaSetHeading = "UltraDMA Set Value :";  // the heading above lbinfo05

// Terminal columns of a UTF-8 text: Hangul and other wide East Asian letters take two.
std::size_t DisplayWidth(const std::string& text) {
  // Needed because printf pads by bytes, which would misalign columns holding non-ASCII volume
  // labels.
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The lead byte gives the sequence length. A stray continuation byte (0x80 to 0xBF) counts as
    // one byte and one column, so the loop advances even on malformed text.
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    std::uint32_t code = lead;
    // Only three-byte sequences are decoded, since the ranges below all lie there; four-byte ones
    // are taken as wide outright. EA B0 80 gives A000 + C00 + 0 = AC00, a Hangul syllable of two
    // columns. A sequence cut off at the end keeps its lead byte as code and counts as one column.
    if (length == 3 && i + 2 < text.size())
      code = ((lead & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
             (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFF00 && code <= 0xFF60) || length == 4;
    width += wide ? 2 : 1;
    i += length;
  }
  return width;
}

std::string Padded(const std::string& text, std::size_t width, bool right) {
  const std::size_t have = DisplayWidth(text);
  // The comparison guards the unsigned subtraction: text wider than the column gets no fill, where
  // a wrapped difference would ask for an enormous string.
  const std::string fill(have < width ? width - have : 0, ' ');
  return right ? fill + text : text + fill;
}

// Takes two passes, because a column's width is known only after its heading and all its cells
// have been measured.
void PrintVolumes(const std::vector<device::VolumeRow>& rows) {
  if (rows.empty()) {
    std::printf("  (no volume)\n");
    return;
  }
  std::vector<std::size_t> widths;
  for (const auto& column : device::kVolumeColumns) widths.push_back(DisplayWidth(std::string(column)));
  // Measured on the Printable form, the one that is printed, as escaping could change the width.
  for (const auto& row : rows)
    for (std::size_t c = 0; c < widths.size(); ++c)
      widths[c] = std::max(widths[c], DisplayWidth(Printable(row.Cell(static_cast<int>(c)))));
  // Takes a function from column to text, so the heading and the rows share one layout. Columns
  // from index 4 on are right-aligned.
  auto printLine = [&](auto cell) {
    std::string line = " ";
    for (std::size_t c = 0; c < widths.size(); ++c) line += " " + Padded(cell(c), widths[c], c >= 4);  // sizes right-aligned
    std::printf("%s\n", line.c_str());
  };
  printLine([](std::size_t c) { return std::string(device::kVolumeColumns[c]); });
  for (const auto& row : rows) printLine([&](std::size_t c) { return Printable(row.Cell(static_cast<int>(c))); });
}

Json ToJson(long long n, const device::_DRIVES_INFO& record, const device::IdentifyCapacity& capacity,
            const device::DriveInformation& view, std::optional<device::DrivePowerState> power) {
  // view.Checked runs parallel to kFeatureFlags: the same index must mean the same feature in
  // both. Values and kValueLabels are paired in the same way below.
  Json features = Json::array();
  for (std::size_t i = 0; i < device::kFeatureFlags.size(); ++i) {
    const auto& flag = device::kFeatureFlags[i];
    features.push_back(Json{{"Box", flag.Box},
                            {"Caption", flag.Caption},
                            {"Field", flag.Word == 82 ? "CommandSets82" : "CommandSets83"},
                            {"Bit", flag.Bit},
                            {"Checked", view.Checked[i]}});
  }
  Json values = Json::array();
  for (std::size_t i = 0; i < device::kValueLabels.size(); ++i)
    values.push_back(Json{{"Label", device::kValueLabels[i].Label},
                          {"Field", device::kValueLabels[i].Field},
                          {"Text", view.Values[i]}});
  Json volumes = Json::array();
  for (const auto& row : view.Volumes) {
    Json v;
    for (std::size_t c = 0; c < device::kVolumeColumns.size(); ++c)
      v[std::string(device::kVolumeColumns[c])] = row.Cell(static_cast<int>(c));
    // Whether a row is the boot partition is read from its text colour, so a change to how rows
    // are coloured also changes this value.
    v["BootPartition"] = row.TextColour == device::kBootRowColour;
    volumes.push_back(std::move(v));
  }
  Json doc;
  doc["drive"] = n;
  doc["Model"] = view.Model;
  doc["SerialNumber"] = record.SerialNumber;
  doc["Firmware"] = record.Revision;
  doc["Capacity"] = Json{{"Sectors", capacity.Sectors}, {"SectorBytes", capacity.SectorBytes}, {"Bytes", capacity.Bytes()}};
  // The key is left out when the state was not asked for, so its absence means unknown and not
  // awake.
  if (power) doc["PowerMode"] = device::PowerStateText(*power);  // as found before reading
  doc["Features"] = std::move(features);
  doc["Values"] = std::move(values);
  doc["Volumes"] = std::move(volumes);
  return doc;
}

// The standby check has to stay ahead of ChooseAtaDrive, whose inventory refresh would already
// disturb a sleeping drive. After that the view is built once and shown either as JSON or as text.
int RunInfo(Context& ctx) {
  ArgReader args(ctx.args);
  const long long n = DriveArgument(args, "info");
  const bool noWake = args.Flag("--no-wake");
  args.RejectUnknown();

  std::optional<device::DrivePowerState> power;  // asked only for --no-wake
  if (noWake) {
    device::DrivePowerState found{};
    if (const auto asleep = StopIfInStandby(ctx, n, &found)) return *asleep;
    power = found;
  }
  device::T_SystemDrives drives(ctx.machine);
  // Keeps the IDENTIFY answer from the check in ChooseAtaDrive, so the capacity can be worked out
  // without asking the drive again.
  device::AtaProbe probe;
  // Points into drives, which therefore has to stay in scope and unrefreshed until the output is
  // done.
  const device::_DRIVES_INFO* record = ChooseAtaDrive(ctx, drives, n, "info", &probe);
  if (record == nullptr) return 2;
  const device::IdentifyCapacity capacity = device::CapacityFromIdentify(probe.Identify);

  // ChooseAtaDrive refreshed the inventory without the partition list, so partition details are
  // fetched here through the callback, by volume letter.
  const device::DriveInformation view = device::BuildDriveInformation(
      *record, ctx.machine,
      [&drives](char letter, platform::PartitionInformation& info) { drives.QueryVolumePartition(letter, info); });

  if (ctx.json) {
    // Bytes that are not UTF-8 in the drive's strings or volume labels are replaced, where the
    // default handler would throw.
    std::printf("%s\n", ToJson(n, *record, capacity, view, power).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    return 0;
  }
  std::printf("Model: %s\n", Printable(view.Model).c_str());
  std::printf("Serial number: %s\n", Printable(record->SerialNumber).c_str());
  std::printf("Firmware: %s\n", Printable(record->Revision).c_str());
  std::printf("Capacity: %llu bytes (%llu sectors of %u bytes)\n", static_cast<unsigned long long>(capacity.Bytes()),
              static_cast<unsigned long long>(capacity.Sectors), capacity.SectorBytes);
  std::printf("\nFeatures supported:\n");
  // Remembers whether a feature was printed, so that a drive reporting none gets a line saying so
  // instead of a bare heading.
  bool any = false;
  for (std::size_t i = 0; i < device::kFeatureFlags.size(); ++i) {
    if (!view.Checked[i]) continue;
    std::printf("  %s\n", std::string(device::kFeatureFlags[i].Caption).c_str());
    any = true;
  }
  if (!any) std::printf("  (none reported)\n");
  std::printf("\nValues:\n");
  for (std::size_t i = 0; i < view.Values.size(); ++i) {
    // This value is shown after a heading of its own; the others are printed just as the view
    // gives them.
    if (device::kValueLabels[i].Label == "lbinfo05")
      std::printf("  %s %s\n", std::string(kUdmaSetHeading).c_str(), Printable(view.Values[i]).c_str());
    else
      std::printf("  %s\n", Printable(view.Values[i]).c_str());
  }
  std::printf("\nVolumes:\n");
  PrintVolumes(view.Volumes);
  return 0;
}

const Registration kInfo("info", "the IDENTIFY features, values and volumes of a drive (--drive N [--no-wake])", RunInfo);

}  // namespace

}  // namespace cli
