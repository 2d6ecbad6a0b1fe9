/*
 * Gives attribute ids their display names by way of a text key. AttributeKey formats the numeric
 * id and LookUpAttributeName searches the table for exactly that text, so the format string and
 * the Key column must keep the same form. Id 10, for example, becomes "0x0A", which finds "Spinup
 * retry count".
 */
#include "device/attribute_catalogue.h"

#include <cstdio>

namespace device {

// Kept in this order; some names belong to two ids on purpose (0x0D/0xC9, 0xC0/0xE4,
// 0xC1/0xE1).
const std::array<AttributeCatalogueRow, 46> kAttributeCatalogue{{
    {"0x00", "Invalid"},
    {"0x01", "Raw read error rate"},
    {"0x02", "Throughput performance"},
    {"0x03", "Spinup time"},
    {"0x04", "Start/Stop count"},
    {"0x05", "Reallocated sector count"},
    {"0x06", "Read channel margin"},
    {"0x07", "Seek error rate"},
    {"0x08", "Seek timer performance"},
    {"0x09", "Power-on hours count"},
    {"0x0A", "Spinup retry count"},
    {"0x0B", "Calibration retry count"},
    {"0x0C", "Power cycle count"},
    {"0x0D", "Soft read error rate"},
    {"0xBF", "G-sense error-rate"},
    {"0xC0", "Power-off retract count"},
    {"0xC1", "Load/Unload cycle count"},
    {"0xC2", "HDA temperature"},
    {"0xC3", "Hardware ECC recovered"},
    {"0xC4", "Reallocation count"},
    {"0xC5", "Current pending sector count"},
    {"0xC6", "Offlines scan uncorrectable count"},
    {"0xC7", "UDMA CRC error rate"},
    {"0xC8", "Write error rate"},
    {"0xC9", "Soft read error rate"},
    {"0xCA", "TA Counter Increased"},
    {"0xCB", "Run out cance!"},
    {"0xCC", "Soft ECC correction"},
    {"0xCD", "Thermal asperity rate (TAR)"},
    {"0xCE", "Flying height"},
    {"0xCF", "Spin high current"},
    {"0xD0", "Spin buzz"},
    {"0xD1", "Offline seek performance"},
    {"0xDC", "Disk shift"},
    {"0xDD", "G-sense error rate"},
    {"0xDE", "Loaded hours"},
    {"0xDF", "Load/unload retry count"},
    {"0xE0", "Load frication"},
    {"0xE1", "Load/Unload cycle count"},
    {"0xE2", "Load-in time"},
    {"0xE3", "Torque amplification count"},
    {"0xE4", "Power-off retract count"},
    {"0xE6", "GMR head amplitude"},
    {"0xE7", "Temperature"},
    {"0xF0", "Head flying hours"},
    {"0xFA", "Read error retry rate"},
}};

// A linear scan over the table. A key in another form, such as "0x0a" or "10", falls through to
// the unknown name. The returned view refers to a string literal, so it stays valid however long
// the caller keeps it.
std::string_view LookUpAttributeName(std::string_view idText) {
  for (const auto& row : kAttributeCatalogue)
    if (row.Key == idText) return row.Name;
  return kUnknownAttributeName;
}

std::string AttributeKey(std::uint8_t id) {
  char text[8];
  // An 8-bit id never needs more than two digits, and %02X pads small ones: 5 gives "0x05". The
  // result takes five bytes with its terminator, so it fits the buffer.
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(id));
  return text;
}

}  // namespace device
