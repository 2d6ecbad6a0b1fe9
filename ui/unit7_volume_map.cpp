/*
 * Runs volume analyses one at a time on a worker and turns their results into something a panel
 * can show. Start parks each request in next_; Launch moves it to current_, sets up the engine and
 * starts the worker, which fills end_. Finished then hands end_ to the request's callback and
 * launches whatever waits. A ticket identifies a request in both places.
 */
#include "ui/unit7_volume_map.h"

#include <array>

#include "ui/qt_text.h"
#include "ui/widgets/jv_thread.h"

namespace ui {

namespace {

// Analysis only: no window of this program lets the engine move anything.
constexpr int kAnalysisOnly = 1;

struct OutcomeText {
  volume::RunOutcome Outcome;
  const char* Text;       // %1: the platform error or the file system
  const char* Fallback;   // when there is nothing for %1
};

constexpr std::array<OutcomeText, 5> kOutcomeTexts{{
    {volume::RunOutcome::CannotOpen, "드라이브를 열 수 없어 분석하지 못했습니다. (오류 %1)", nullptr},
    {volume::RunOutcome::NotMounted, "드라이브가 마운트되어 있지 않아 분석할 수 없습니다.", nullptr},
    {volume::RunOutcome::NoBitmap, "이 파일 시스템(%1)은 할당 정보를 제공하지 않습니다.",
     "이 파일 시스템은 할당 정보를 제공하지 않습니다."},
    {volume::RunOutcome::BitmapFailed, "할당 정보를 읽지 못했습니다. 파일 시스템 손상 또는 읽기 오류입니다. (오류 %1)",
     nullptr},
    {volume::RunOutcome::Stopped, "분석을 멈췄습니다.", nullptr},
}};

}  // namespace

// engine_ is built from observer_, so observer_ has to stay declared before it.
TVolumeMap::TVolumeMap(platform::Machine& machine, QObject* parent)
    : QObject(parent), machine_(machine), engine_(machine, observer_), worker_(std::make_unique<TJvThread>()) {}

// next_ is emptied first so that a Finished call during teardown finds nothing to launch.
TVolumeMap::~TVolumeMap() {
  next_.reset();
  if (worker_->Running()) engine_.Stop();
  worker_.reset();
}

// Tickets count up from 1. If 1 runs and 2 waits, a new call overwrites 2 with 3, silences 1 and
// asks it to stop; Finished later launches 3.
std::uint64_t TVolumeMap::Start(const MapRequest& request, Done done) {
  next_ = Order{++lastTicket_, request, std::move(done)};
  if (worker_->Running()) {
    if (current_) current_->OnDone = nullptr;
    engine_.Stop();
  } else {
    Launch();
  }
  return lastTicket_;
}

// A cancelled run stays in current_ until Finished, so Pending still answers true for it until
// then.
void TVolumeMap::Cancel(std::uint64_t ticket) {
  if (next_ && next_->Ticket == ticket) next_.reset();
  if (current_ && current_->Ticket == ticket) {
    current_->OnDone = nullptr;
    engine_.Stop();
  }
}

bool TVolumeMap::Pending(std::uint64_t ticket) const {
  return (next_ && next_->Ticket == ticket) || (current_ && current_->Ticket == ticket);
}

bool TVolumeMap::Drawing(std::uint64_t ticket) const { return current_ && current_->Ticket == ticket; }

bool TVolumeMap::Running() const { return worker_->Running(); }

// On the user-interface thread, with no run going: the surface and the scheme are only
// changed while nobody draws on them.
void TVolumeMap::Launch() {
  current_ = std::move(next_);
  // A moved-from optional still holds a value; without the reset Finished would launch an emptied
  // order.
  next_.reset();
  const MapRequest& r = current_->Request;
  if (r.Scheme >= 0) engine_.SetColorScheme(r.Scheme);
  const std::string volumePath = platform::VolumePathOf(r.Letter);
  engine_.BindMap(kAnalysisOnly, r.Width, r.Height, volumePath);
  // The worker gets its own copies of path and letter, so it never reads current_, which other
  // calls change meanwhile.
  worker_->OnExecute = [this, volumePath, letter = r.Letter] {
    MapRunEnd end;
    end.Result = engine_.ProcessVolume(volumePath, std::string(1, letter) + ":");
    if (end.Result.Outcome == volume::RunOutcome::NoBitmap) {
      platform::VolumeInformation info;
      if (machine_.GetVolumeInformation(platform::RootOf(letter), info)) end.FileSystem = info.FileSystemName;
    }
    end_ = std::move(end);
  };
  worker_->OnFinishAll = [this] { Finished(); };
  if (!worker_->Execute()) current_.reset();  // cannot happen: Launch runs only while idle
}

void TVolumeMap::Finished() {
  std::optional<Order> ended = std::move(current_);
  // Emptied before the callback, so a Start made inside it cannot have its new order wiped
  // afterwards.
  current_.reset();
  if (ended && ended->OnDone) ended->OnDone(end_);
  // The Done step may have asked for a run itself, which then started at once.
  if (next_ && !worker_->Running()) Launch();
}

QImage TVolumeMap::Snapshot() const { return RasterImage(engine_.SnapshotRaster()); }

QImage RasterImage(const volume::VolumeRaster& raster) {
  // Too few pixels give a null image: 4 x 3 needs 12. Widening before multiplying avoids int
  // overflow.
  if (raster.Width <= 0 || raster.Height <= 0 ||
      raster.Pixels.size() < static_cast<std::size_t>(raster.Width) * static_cast<std::size_t>(raster.Height))
    return {};
  QImage image(raster.Width, raster.Height, QImage::Format_RGB32);
  const volume::Color* pixel = raster.Pixels.data();
  for (int y = 0; y < raster.Height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < raster.Width; ++x, ++pixel) line[x] = TColor(*pixel).rgb();
  }
  return image;
}

QString RunOutcomeText(const MapRunEnd& end) {
  for (const OutcomeText& entry : kOutcomeTexts) {
    if (entry.Outcome != end.Result.Outcome) continue;
    if (entry.Outcome == volume::RunOutcome::NoBitmap)
      return end.FileSystem.empty() ? U(entry.Fallback) : U(entry.Text).arg(U(end.FileSystem));
    const QString text = U(entry.Text);
    // Only texts with a place for the error take it: error 5 ends in "(오류 5)".
    return text.contains("%1") ? text.arg(end.Result.Error) : text;
  }
  return {};
}

}  // namespace ui
