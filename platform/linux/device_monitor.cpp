/*
 * Turns block uevents into arrival and removal callbacks on a thread of its own. Start prepares
 * the udev monitor and an eventfd and launches the thread last; Run polls both descriptors,
 * classifies what arrives and calls back; the destructor signals the eventfd and joins. Because
 * the callback runs on that thread, it must not destroy the monitor: a thread cannot join itself.
 */
#include "platform/linux/device_monitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/sysfs.h"

namespace platform::linux_backend {

void DeviceMonitor::UdevUnref::operator()(udev* u) const { udev_unref(u); }
void DeviceMonitor::MonitorUnref::operator()(udev_monitor* m) const { udev_monitor_unref(m); }

std::optional<DeviceChangeKind> ClassifyUevent(const std::string& action, bool hasContent) {
  if (action == "add") return DeviceChangeKind::Arrival;
  if (action == "remove") return DeviceChangeKind::Removal;
  if (action == "change") return hasContent ? DeviceChangeKind::Arrival : DeviceChangeKind::Removal;
  // Other actions, such as bind or move, produce no callback.
  return std::nullopt;
}

std::unique_ptr<DeviceMonitor> DeviceMonitor::Start(std::function<void(const DeviceChange&)> callback) {
  std::unique_ptr<DeviceMonitor> m(new DeviceMonitor());
  m->callback_ = std::move(callback);
  m->udev_.reset(udev_new());
  if (!m->udev_) return nullptr;
  m->monitor_.reset(udev_monitor_new_from_netlink(m->udev_.get(), "kernel"));
  if (!m->monitor_) return nullptr;
  // The null device type lets whole disks and partitions through alike.
  if (udev_monitor_filter_add_match_subsystem_devtype(m->monitor_.get(), "block", nullptr) < 0) return nullptr;
  if (udev_monitor_enable_receiving(m->monitor_.get()) < 0) return nullptr;
  m->wake_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!m->wake_.Valid()) return nullptr;
  // Started once everything Run reads is in place. The raw pointer stays valid when the unique_ptr
  // is moved, and the destructor joins before the members go.
  m->thread_ = std::thread([raw = m.get()] { raw->Run(); });
  return m;
}

DeviceMonitor::~DeviceMonitor() {
  // Not joinable when Start gave up before launching the thread.
  if (thread_.joinable()) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_.Get(), &one, sizeof one);
    thread_.join();
  }
}

void DeviceMonitor::Run() {
  pollfd fds[2] = {{udev_monitor_get_fd(monitor_.get()), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
  for (;;) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked first, so a stop wins over device events still waiting.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const std::unique_ptr<udev_device, decltype(&udev_device_unref)> owned(udev_monitor_receive_device(monitor_.get()),
                                                                         &udev_device_unref);
    udev_device* dev = owned.get();
    if (dev == nullptr) continue;
    const char* action = udev_device_get_action(dev);
    const char* name = udev_device_get_sysname(dev);
    const char* syspath = udev_device_get_syspath(dev);
    // Read when the event is handled; a device already gone from sysfs counts as having no
    // content.
    const bool hasContent = syspath != nullptr && ReadNumberAttribute(std::string(syspath) + "/size").value_or(0) > 0;
    if (const auto kind = ClassifyUevent(action ? action : "", hasContent)) {
      DeviceChange change;
      change.Kind = *kind;
      change.Name = name ? name : "";
      callback_(change);
    }
  }
}

}  // namespace platform::linux_backend
