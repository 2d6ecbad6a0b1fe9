/*
 * Turns the inventory records into JSON text in two steps. The ToJson overloads build a document,
 * one key per record field, and JsonText prints it. The overload for the whole inventory calls the
 * one for a drive, which calls those for its nested records. Json keeps keys in insertion order,
 * so the order of the assignments is the order in the output, and moving a line changes what
 * readers of the text see.
 */
#include "app/cli/json_out.h"

namespace cli {

Json ToJson(const device::_Geometry& g) {
  Json j;
  j["Cylinders"] = g.Cylinders;
  j["TracksPerCylinder"] = g.TracksPerCylinder;
  j["SectorsPerTrack"] = g.SectorsPerTrack;
  j["BytesPerSector"] = g.BytesPerSector;
  j["LastSector"] = g.LastSector;
  j["TotalBytes"] = g.TotalBytes;
  j["TotalMB"] = g.TotalMB;
  return j;
}

Json ToJson(const device::_MediaGeometry& m) {
  Json j;
  j["Cylinders"] = m.Cylinders;
  j["Head"] = m.Head;
  j["Sector"] = m.Sector;
  j["LastSector"] = m.LastSector;
  j["TotalMB"] = m.TotalMB;
  return j;
}

Json ToJson(const device::_Infomation& i) {
  Json j;
  j["CommandSets82"] = i.CommandSets82;
  j["CommandSets83"] = i.CommandSets83;
  j["CommandSets84"] = i.CommandSets84;
  j["BufferSizeKB"] = i.BufferSizeKB;
  j["EccBytes"] = i.EccBytes;
  j["UdmaWordValid"] = i.UdmaWordValid;
  j["DmaTimingMode"] = i.DmaTimingMode;
  j["PioTimingMode"] = i.PioTimingMode;
  j["BiosCylinders"] = i.BiosCylinders;
  j["BiosHeads"] = i.BiosHeads;
  j["BiosSectors"] = i.BiosSectors;
  j["AtaLevel"] = i.AtaLevel;
  j["UdmaSupported"] = i.UdmaSupported;
  j["UdmaSelected"] = i.UdmaSelected;
  return j;
}

Json ToJson(const device::_DRIVES_INFO& r) {
  Json j;
  j["DevicePath"] = r.DevicePath;
  j["BusType"] = r.BusType;
  j["DeviceType"] = r.DeviceType;
  j["Spare"] = r.Spare;
  j["Vendor"] = r.Vendor;
  j["Model"] = r.Model;
  j["Revision"] = r.Revision;
  j["SerialNumber"] = r.SerialNumber;
  j["PartitionList"] = r.PartitionList;
  j["FileSystemCodes"] = r.FileSystemCodes;
  j["DriveLetters"] = r.DriveLetters;
  j["IconIndex"] = r.IconIndex;
  // The argument's type picks the overload, so each nested record becomes an object under its own
  // key.
  j["Geometry"] = ToJson(r.Geometry);
  j["MediaGeometry"] = ToJson(r.MediaGeometry);
  j["Infomation"] = ToJson(r.Infomation);
  j["DiskSectors"] = r.DiskSectors;
  j["PartitionTableUnreadable"] = r.PartitionTableUnreadable;
  return j;
}

Json ToJson(const device::T_SystemDrives& drives) {
  Json j;
  j["RemovableLetters"] = drives.RemovableLetters;
  j["FixedLetters"] = drives.FixedLetters;
  j["FloppyLetters"] = drives.FloppyLetters;
  // Starts as an explicit array: a default Json is null, so an empty drive list would otherwise
  // print as null instead of [].
  Json list = Json::array();
  for (const auto& record : drives.Drives) list.push_back(ToJson(record));
  j["Drives"] = std::move(list);
  return j;
}

std::string JsonText(const Json& document) {
  return document.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace cli
