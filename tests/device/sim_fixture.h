#pragma once
// Small simulated machines for the inventory tests, written as JSON in the tests.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device/system_drives.h"
#include "platform/sim/sim_machine.h"

namespace devtest {

using nlohmann::json;

inline const std::string kDiskGuid = "#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// \\?\<bus>#<class>#<instance>#{disk guid}
inline std::string InterfacePath(const std::string& bus, const std::string& cls, const std::string& instance) {
  return "\\\\?\\" + bus + "#" + cls + "#" + instance + kDiskGuid;
}

inline std::unique_ptr<platform::sim::SimMachine> Sim(const json& description) {
  return platform::sim::SimMachine::FromJsonText(description.dump(), "test machine");
}

// A machine and its inventory, refreshed once.
struct Inventory {
  explicit Inventory(const json& description) : machine(Sim(description)), drives(*machine) { drives.Refresh(); }
  std::unique_ptr<platform::sim::SimMachine> machine;
  device::T_SystemDrives drives;

  const device::_DRIVES_INFO& Drive(std::size_t i) const {
    if (i >= drives.Drives.size()) throw std::out_of_range("no drive " + std::to_string(i));
    return drives.Drives[i];
  }
};

// A fixed disk of the given geometry with an MBR signature and partitions.
inline json FixedDisk(const std::string& path, const std::string& signature, json partitions,
                      json geometry = {{"cylinders", 30401}, {"heads", 255}, {"sectorsPerTrack", 63}}) {
  return {{"path", path}, {"geometry", std::move(geometry)},
          {"layout", {{"signature", signature}, {"partitions", std::move(partitions)}}}};
}

}  // namespace devtest
