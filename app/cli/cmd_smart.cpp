// drvprobe-cli smart --drive N [--no-wake]: the S.M.A.R.T. table of a drive with the view's
// columns, the verdict, the temperature and the power-on hours; --json adds every attribute
// the drive reports. Exit status 0 GOOD, 1 BAD, 2 when the data could not be read (or the
// drive is not an ATA drive), 3 when --no-wake found the drive in standby. Besides reading
// commands only SMART ENABLE OPERATIONS is sent.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/cli/ata_drive_choice.h"
#include "app/cli/command.h"
#include "device/ata_cmd.h"
#include "device/smart_evaluation.h"
#include "device/system_drives.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;
constexpr const char* kCommand = "drvprobe-cli smart";

Json ToJson(long long n, const device::_DRIVES_INFO& record, const device::SmartEvaluation& e,
            std::optional<device::DrivePowerState> power) {
  Json rows = Json::array();
  for (const auto& row : e.Rows) {
    Json r;
    r["Id"] = row.Id;
    r["Index-ID"] = row.Caption;
    r["Current"] = row.Current;
    r["Worst"] = row.Worst;
    r["Threshold"] = row.Threshold;
    r["RAW[dec]"] = row.Raw;
    r["Type"] = row.Type;
    r["Update"] = row.Update;
    r["Status"] = device::StatusText(row.Status);
    r["ImageIndex"] = row.ImageIndex;
    rows.push_back(std::move(r));
  }
  // Every attribute the drive reports, also those the table leaves out, as monitoring
  // scripts expect them.
  Json attributes = Json::array();
  for (const auto& a : e.Attributes) {
    Json item;
    item["id"] = a.Id;
    item["known"] = a.Known;
    item["name"] = a.Known ? Json(std::string(a.Name)) : Json(nullptr);
    item["flags"] = a.Flags;
    item["prefailure"] = (a.Flags & 0x1) != 0;
    item["updated_online"] = (a.Flags & 0x2) != 0;
    item["current"] = a.Current;
    item["worst"] = a.Worst;
    item["threshold"] = a.Threshold ? Json(*a.Threshold) : Json(nullptr);
    item["raw"] = a.Raw;
    item["raw_bytes"] = a.RawBytes;
    item["status"] = device::StatusText(a.Status);
    attributes.push_back(std::move(item));
  }
  Json doc;
  doc["drive"] = n;
  doc["Model"] = record.Model;
  if (power) doc["PowerMode"] = device::PowerStateText(*power);  // as found before reading
  doc["Readable"] = e.Readable;
  doc["Verdict"] = e.Verdict;
  doc["Reason"] = e.Readable ? Json(nullptr) : Json(std::string(device::FailureTextEnglish(e.Failure)));
  doc["AtaError"] = static_cast<int>(e.FailureError);
  doc["StatusCheck"] = e.StatusCheck;
  doc["Temperature"] = e.Readable ? Json(e.Temperature) : Json(nullptr);
  doc["PowerOnHours"] = e.Readable ? Json(e.PowerOnHours) : Json(nullptr);
  doc["Rows"] = std::move(rows);
  doc["Attributes"] = std::move(attributes);
  return doc;
}

void PrintTable(const device::SmartEvaluation& e) {
  std::printf("%-40s %7s %5s %9s %15s %-8s %-7s %s\n", "Index-ID", "Current", "Worst", "Threshold", "RAW[dec]", "Type",
              "Update", "Status");
  for (const auto& row : e.Rows)
    std::printf("%-40s %7u %5u %9u %15llu %-8s %-7s %s\n", row.Caption.c_str(), row.Current, row.Worst, row.Threshold,
                static_cast<unsigned long long>(row.Raw), std::string(row.Type).c_str(),
                std::string(row.Update).c_str(), std::string(device::StatusText(row.Status)).c_str());
}

int RunSmart(Context& ctx) {
  ArgReader args(ctx.args);
  const long long n = DriveArgument(args, "smart");
  const bool noWake = args.Flag("--no-wake");
  args.RejectUnknown();

  std::optional<device::DrivePowerState> power;  // asked only for --no-wake
  if (noWake) {
    device::DrivePowerState found{};
    if (const auto asleep = StopIfInStandby(ctx, n, &found)) return *asleep;
    power = found;
  }
  device::T_SystemDrives drives(ctx.machine);
  device::AtaProbe probe;
  const device::_DRIVES_INFO* record = ChooseAtaDrive(ctx, drives, n, "smart", &probe);
  if (record == nullptr) {
    // A drive that answers no ATA command is not judged: with --json it reads NONE and why.
    if (ctx.json && probe.Opened && !probe.Answers) {
      device::SmartEvaluation none;
      none.Failure = device::SmartReadFailure::NoAtaCommands;
      none.FailureError = probe.Error;
      const auto& drive = drives.Drives[static_cast<std::size_t>(n)];
      std::printf("%s\n", ToJson(n, drive, none, power).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
    }
    return 2;
  }

  const device::SmartEvaluation e = device::ShowSmartData(ctx.machine, device::TATA_CMD{}, record->DevicePath);
  if (ctx.json) {
    std::printf("%s\n", ToJson(n, *record, e, power).dump(2, ' ', false, Json::error_handler_t::replace).c_str());
  } else {
    std::printf("Model: %s\n\n", Printable(record->Model).c_str());
    if (e.Readable) PrintTable(e);
    std::printf("\nVerdict:        %s\n", std::string(e.Verdict).c_str());
    if (e.Readable) {
      std::printf("Temperature:    %u\n", e.Temperature);
      std::printf("Power-on hours: %llu\n", static_cast<unsigned long long>(e.PowerOnHours));
    }
    if (e.StatusCheck == 1) std::printf("The drive reports a S.M.A.R.T. threshold exceeded.\n");
  }
  if (!e.Readable) {
    std::string why(device::FailureTextEnglish(e.Failure));
    if (e.FailureError != device::AtaErrNone) why += " (" + std::string(device::AtaErrorText(e.FailureError)) + ")";
    std::fprintf(stderr, "%s: drive %lld: the S.M.A.R.T. data could not be read: %s\n", kCommand, n, why.c_str());
  }
  if (e.Verdict == device::kVerdictBad) return 1;
  return e.Readable ? 0 : 2;
}

const Registration kSmart("smart", "the S.M.A.R.T. attributes and verdict of a drive (--drive N [--no-wake])", RunSmart);

}  // namespace

}  // namespace cli
