#pragma once
// The program's one volume map engine and the worker that runs it. The storage status window
// and the wizard's preview page both draw through it, one run at a time: a run can take long
// on a slow or large disk, so it never runs on the user-interface thread, and asking for a
// new run while one is going stops the old one and starts the new one when the old has
// ended, without waiting on the user-interface thread.
#include <QImage>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/machine.h"
#include "volume/defrag.h"

namespace ui {

class TJvThread;

struct MapRequest {
  char Letter = 0;
  int Scheme = -1;  // 0-3; -1 keeps the engine's scheme
  int Width = 0;    // the panel the map is bound to
  int Height = 0;
};

struct MapRunEnd {
  volume::RunResult Result;
  std::string FileSystem;  // the volume's own name for its file system, when it offered no bitmap
};

class TVolumeMap : public QObject {
  Q_OBJECT
 public:
  using Done = std::function<void(const MapRunEnd&)>;

  explicit TVolumeMap(platform::Machine& machine, QObject* parent = nullptr);
  ~TVolumeMap() override;  // stops a run and waits for it; the engine stops at its next page

  // Binds the engine to a new surface of the request's size and runs it on the worker. Any
  // earlier request is superseded: its Done is never called. Returns the run's ticket.
  std::uint64_t Start(const MapRequest& request, Done done);
  // Stops the ticket's run, or drops it before it starts; its Done is not called.
  void Cancel(std::uint64_t ticket);
  // Whether the ticket's run is waiting or running.
  [[nodiscard]] bool Pending(std::uint64_t ticket) const;
  // Whether the ticket's run is the one drawing on the surface now.
  [[nodiscard]] bool Drawing(std::uint64_t ticket) const;
  [[nodiscard]] bool Running() const;

  // The surface as it is now, as a picture.
  [[nodiscard]] QImage Snapshot() const;
  [[nodiscard]] volume::TDefrag& Engine() { return engine_; }

 private:
  struct Order {
    std::uint64_t Ticket = 0;
    MapRequest Request;
    Done OnDone;
  };
  void Launch();
  void Finished();

  platform::Machine& machine_;
  volume::DefragObserver observer_;  // the engine's texts are not shown anywhere
  volume::TDefrag engine_;
  std::optional<Order> current_;  // running
  std::optional<Order> next_;     // waiting for the current run to end
  MapRunEnd end_;                 // written by the worker, read when it has finished
  std::uint64_t lastTicket_ = 0;
  // Last: it is destroyed (and joined) before the engine it runs.
  std::unique_ptr<TJvThread> worker_;
};

// The engine's pixels (TColor values) as a picture of the same size.
[[nodiscard]] QImage RasterImage(const volume::VolumeRaster& raster);

// Why a run drew no map, as one line for the map panel; empty when it drew one.
[[nodiscard]] QString RunOutcomeText(const MapRunEnd& end);

}  // namespace ui
