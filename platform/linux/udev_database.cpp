/*
 * Turns udev's record of a block device into file-system facts. The record is found by device
 * number, its property lines become a map, and the ID_FS_* entries of that map fill a
 * FileSystemInfo. A missing record and a record without probe results both end as nullopt, while a
 * device that was probed without a find gives an empty type.
 */
#include "platform/linux/udev_database.h"

#include <sys/sysmacros.h>

#include <cctype>

#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

namespace {

std::string Get(const UdevProperties& p, const std::string& key) {
  const auto it = p.find(key);
  return it != p.end() ? it->second : std::string();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

UdevProperties ParseUdevRecord(const std::string& text) {
  UdevProperties properties;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("E:", 0) != 0) continue;
    // The first '=' after the prefix splits the line, so "E:ID_FS_LABEL=a=b" gives the value
    // "a=b". An '=' at index 2 would mean an empty key, and the line is dropped.
    const std::size_t eq = line.find('=', 2);
    if (eq == std::string::npos || eq == 2) continue;
    properties[line.substr(2, eq - 2)] = line.substr(eq + 1);
  }
  return properties;
}

std::optional<UdevProperties> ReadUdevProperties(dev_t dev, const std::string& dataDir) {
  const auto text =
      ReadTextFile(dataDir + "/b" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)));
  if (!text) return std::nullopt;
  return ParseUdevRecord(*text);
}

std::string DecodeUdevEscapes(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      const int hi = HexValue(text[i + 2]), lo = HexValue(text[i + 3]);
      if (hi >= 0 && lo >= 0) {
        // For "\x20" this is 2 * 16 + 0 = 32, a blank. A sequence with a bad digit or cut short is
        // copied as it stands.
        out += static_cast<char>(hi * 16 + lo);
        i += 3;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

std::optional<FileSystemInfo> FileSystemFromUdev(const UdevProperties& properties) {
  bool probed = properties.count("ID_PART_TABLE_TYPE") != 0;
  for (const auto& [key, value] : properties) probed = probed || key.rfind("ID_FS_", 0) == 0;
  if (!probed) return std::nullopt;
  FileSystemInfo fs;
  fs.Type = Get(properties, "ID_FS_TYPE");
  fs.Version = Get(properties, "ID_FS_VERSION");
  // The encoded label is preferred because udev replaces awkward characters in the plain one,
  // which cannot be undone.
  fs.Label = properties.count("ID_FS_LABEL_ENC") != 0 ? DecodeUdevEscapes(Get(properties, "ID_FS_LABEL_ENC"))
                                                      : Get(properties, "ID_FS_LABEL");
  fs.Uuid = Get(properties, "ID_FS_UUID");
  fs.Usage = Get(properties, "ID_FS_USAGE");
  return fs;
}

}  // namespace platform::linux_backend
