#pragma once
// Block device arrival and removal from the kernel's uevents (a libudev monitor on the
// "kernel" source: no udev daemon is needed), delivered on the monitor's own thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/linux/unique_fd.h"
#include "platform/machine.h"

struct udev;
struct udev_monitor;

namespace platform::linux_backend {

class DeviceMonitor {
 public:
  // nullptr when the monitor cannot be set up.
  [[nodiscard]] static std::unique_ptr<DeviceMonitor> Start(std::function<void(const DeviceChange&)> callback);
  ~DeviceMonitor();  // stops and joins the thread
  DeviceMonitor(const DeviceMonitor&) = delete;
  DeviceMonitor& operator=(const DeviceMonitor&) = delete;

 private:
  struct UdevUnref {
    void operator()(udev* u) const;
  };
  struct MonitorUnref {
    void operator()(udev_monitor* m) const;
  };
  DeviceMonitor() = default;
  void Run();

  std::function<void(const DeviceChange&)> callback_;
  std::unique_ptr<udev, UdevUnref> udev_;
  std::unique_ptr<udev_monitor, MonitorUnref> monitor_;
  UniqueFd wake_;  // eventfd that ends the thread
  std::thread thread_;
};

// What a block uevent means for the program: add and remove are arrival and removal; a
// change is an arrival when the device now has content (media inserted, an image
// attached to a loop device) and a removal when it has none.
[[nodiscard]] std::optional<DeviceChangeKind> ClassifyUevent(const std::string& action, bool hasContent);

}  // namespace platform::linux_backend
