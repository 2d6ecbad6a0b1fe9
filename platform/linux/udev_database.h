#pragma once
// What udev already found out about a block device, from its database
// (/run/udev/data/b<major>:<minor>): file-system type, label and UUID without reading the
// device again. Where udevd does not run there is no database, and callers probe instead.
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>

#include "platform/linux/filesystem_probe.h"

namespace platform::linux_backend {

using UdevProperties = std::map<std::string, std::string>;

// The "E:" properties of the device; nullopt when udev has no record of it.
[[nodiscard]] std::optional<UdevProperties> ReadUdevProperties(dev_t dev, const std::string& dataDir = "/run/udev/data");

// Parses the text of a database file.
[[nodiscard]] UdevProperties ParseUdevRecord(const std::string& text);

// udev's verdict on the device's content: a file system (or other signature) when it found
// one, an empty type when it found nothing. nullopt when udev did not probe the device
// (no ID_FS_* key and no ID_PART_TABLE_TYPE: it may not have run its blkid step).
[[nodiscard]] std::optional<FileSystemInfo> FileSystemFromUdev(const UdevProperties& properties);

// Undoes udev's \xNN escaping (ID_FS_LABEL_ENC).
[[nodiscard]] std::string DecodeUdevEscapes(const std::string& text);

}  // namespace platform::linux_backend
