// drvprobe-cli map --volume X [--scheme N] [--png FILE] [--width W --height H]: the
// allocation map of a volume, drawn from its bitmap as the storage status window draws it
// (analysis only; nothing is moved), with the volume's figures as text or JSON and the
// picture as PNG. Exit status 0 when the whole map was drawn, 2 with one line saying why not.
#include <cctype>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/cli/command.h"
#include "app/cli/text_out.h"
#include "platform/errors.h"
#include "scan/scan_report_target.h"
#include "volume/defrag.h"
#include "volume/png_image.h"

namespace cli {

namespace {

using Json = nlohmann::ordered_json;
const char* const kPrefix = "drvprobe-cli map";

// The status window's map panel.
constexpr int kDefaultWidth = 605;
constexpr int kDefaultHeight = 338;
// Applies to width and height alike, so a picture has at most 8192 x 8192 = 67,108,864 pixels.
constexpr int kMaxSide = 8192;
// Used for the lower limit of --height, which is 32 + 1 = 33.
constexpr int kFooterRows = 32;

// Name is the "Outcome" value in the JSON. Why must contain "%s" once: Run finds and replaces it
// as plain text, not through printf, and std::string::replace throws when the search found
// nothing. Why may be null only for Drawn, because Run returns before reading it.
struct OutcomeText {
  volume::RunOutcome Outcome;
  const char* Name;
  const char* Why;  // the one line of a run that did not draw everything; %s is the volume
};
constexpr OutcomeText kOutcomes[] = {
    {volume::RunOutcome::Drawn, "Drawn", nullptr},
    {volume::RunOutcome::DrawnPartly, "DrawnPartly",
     "the allocation bitmap of %s could be read only in part; the map shows what was read"},
    {volume::RunOutcome::CannotOpen, "CannotOpen", "volume %s cannot be opened"},
    {volume::RunOutcome::NotMounted, "NotMounted", "volume %s is not mounted"},
    {volume::RunOutcome::NoBitmap, "NoBitmap", "the file system of %s offers no allocation bitmap"},
    {volume::RunOutcome::BitmapFailed, "BitmapFailed", "the allocation bitmap of %s cannot be read"},
    {volume::RunOutcome::Stopped, "Stopped", "the map of %s was stopped"},
};

// A linear search, so the order of the rows is free except for the first, which is the fallback.
// Give each new RunOutcome its own row, since the fallback is Drawn, whose Why is null.
const OutcomeText& TextOf(volume::RunOutcome outcome) {
  for (const auto& t : kOutcomes)
    if (t.Outcome == outcome) return t;
  return kOutcomes[0];
}

// Accepts one letter with an optional colon and returns it in upper case: "c:" gives 'C'. Empty
// text, "1:" and "C:/" all end in a UsageError.
char VolumeLetter(const std::string& text) {
  std::string letter = text;
  if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
  // The cast is needed because isalpha is undefined for a negative char, which a non-ASCII byte
  // can be.
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
    throw UsageError("--volume takes a drive letter (C or C:), not \"" + text + "\"");
  return static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
}

// Reads one side of the picture in pixels. An absent option gives the fallback unchecked, so the
// defaults must lie within the limits themselves.
int Side(ArgReader& args, const std::string& name, int fallback, int least) {
  const auto v = args.OptionalInteger(name);
  if (!v) return fallback;
  // The range is tested on the wide value, before the cast to int, so a huge number is refused
  // rather than cut down to one that looks valid.
  if (*v < least || *v > kMaxSide)
    throw UsageError(name + " takes a number of pixels from " + std::to_string(least) + " to " +
                     std::to_string(kMaxSide));
  return static_cast<int>(*v);
}

// Indexed in step with Figures.Excludes by both output functions: the order must match, and
// Excludes may not hold more entries than there are names here.
constexpr const char* kZoneNames[] = {"MFT", "MFT zone", "MFT mirror"};

// The keys come out in the order written, because Json is the ordered variant. Zones are given
// raw, so an absent one appears as Start 0 and End 0, where PrintText says "none". An empty png
// becomes null.
Json FiguresJson(const std::string& label, const volume::RunResult& r, int scheme, int width, int height,
                 const std::string& png) {
  const auto& f = r.Figures;
  Json zones = Json::array();
  for (std::size_t i = 0; i < f.Excludes.size(); ++i)
    zones.push_back({{"Name", kZoneNames[i]}, {"Start", f.Excludes[i].Start}, {"End", f.Excludes[i].End}});
  return Json{{"Volume", label},
              {"Outcome", TextOf(r.Outcome).Name},
              {"Error", r.Error},
              {"TotalClusters", f.TotalClusters},
              {"BytesPerCluster", f.BytesPerCluster},
              {"UsedClusters", f.UsedClusters},
              {"FreeClusters", f.FreeClusters},
              {"IsNtfs", f.IsNtfs},
              {"Excludes", zones},
              {"Scheme", scheme},
              {"Width", width},
              {"Height", height},
              {"Png", png.empty() ? Json(nullptr) : Json(png)}};
}

void PrintText(const std::string& label, const volume::RunResult& r, const std::string& png) {
  const auto& f = r.Figures;
  std::printf("volume:          %s\n", label.c_str());
  std::printf("total clusters:  %llu\n", static_cast<unsigned long long>(f.TotalClusters));
  // A cluster size of 0 means it is not known.
  if (f.BytesPerCluster)
    std::printf("cluster size:    %u bytes\n", f.BytesPerCluster);
  else
    std::printf("cluster size:    unknown\n");
  std::printf("used clusters:   %llu\n", static_cast<unsigned long long>(f.UsedClusters));
  std::printf("free clusters:   %llu\n", static_cast<unsigned long long>(f.FreeClusters));
  for (std::size_t i = 0; i < f.Excludes.size(); ++i) {
    const auto& z = f.Excludes[i];
    // Both ends must be 0 for "none"; a zone that starts at cluster 0 but ends later is printed as
    // a range.
    if (z.Start == 0 && z.End == 0)
      std::printf("%-16s none\n", (std::string(kZoneNames[i]) + ":").c_str());
    else
      std::printf("%-16s clusters %llu to %llu\n", (std::string(kZoneNames[i]) + ":").c_str(),
                  static_cast<unsigned long long>(z.Start), static_cast<unsigned long long>(z.End));
  }
  if (!png.empty()) std::printf("picture:         %s\n", Printable(png).c_str());
}

// The run's texts are for a log this command does not keep.
class QuietObserver final : public volume::DefragObserver {};

// Arguments are checked first, then the PNG target, and only then is the volume processed, so a
// bad call fails before any long work. Usage faults are thrown as UsageError; later failures print
// one line and return 2.
int Run(Context& ctx) {
  ArgReader args(ctx.args);
  std::string volumeText, pngFile;
  const bool haveVolume = args.Value("--volume", volumeText);
  const bool wantPng = args.Value("--png", pngFile);
  const auto scheme = args.OptionalInteger("--scheme");
  const int width = Side(args, "--width", kDefaultWidth, 1);
  const int height = Side(args, "--height", kDefaultHeight, kFooterRows + 1);
  // Every option is read above this call; a new one must be too, or it would be rejected as
  // unknown.
  args.RejectUnknown();
  if (!haveVolume) throw UsageError("map needs --volume X");
  if (scheme && (*scheme < 0 || *scheme > 3)) throw UsageError("--scheme takes 0, 1, 2 or 3");
  if (wantPng && pngFile.empty()) throw UsageError("--png needs a file name");
  const char letter = VolumeLetter(volumeText);
  const std::string label = std::string(1, letter) + ":";

  if (wantPng) {
    // Refused before the volume is read: a device, FIFO or folder is never written, nor a
    // link the kernel will not follow for this user.
    const scan::FileWriteResult target = scan::CheckFileTarget(pngFile);
    if (!target.Ok) {
      std::fprintf(stderr, "%s: %s: %s\n", kPrefix, Printable(pngFile).c_str(), target.Reason.c_str());
      return 2;
    }
  }

  QuietObserver observer;
  // The observer is declared before the engine, so it is destroyed after it. The colour scheme and
  // the map are set before ProcessVolume runs.
  volume::TDefrag engine(ctx.machine, observer);
  engine.SetColorScheme(static_cast<int>(scheme.value_or(0)));
  engine.BindMap(1, width, height, platform::VolumePathOf(letter));
  const volume::RunResult result = engine.ProcessVolume(platform::VolumePathOf(letter), label);
  // A partial map still counts as drawn: its figures and picture are put out, though the command
  // ends with status 2.
  const bool drew = result.Outcome == volume::RunOutcome::Drawn || result.Outcome == volume::RunOutcome::DrawnPartly;

  // Set only once the picture is saved, so the "Png" value and the "picture:" line name a file
  // that was really written.
  std::string written;
  if (wantPng && drew) {
    const auto png = volume::EncodePng(engine.SnapshotRaster());
    const scan::FileWriteResult w = scan::WriteFileTarget(pngFile, [&](std::FILE* file) {
      // With an item size of 1, fwrite returns the bytes written, so a short write is seen and
      // reported as EIO.
      return std::fwrite(png.data(), 1, png.size(), file) == png.size() ? 0 : EIO;
    });
    // An empty encoding needs its own test: writing 0 of 0 bytes counts as success in the
    // callback. Either failure returns before any figures are printed.
    if (!w.Ok || png.empty()) {
      std::fprintf(stderr, "%s: %s: %s\n", kPrefix, Printable(pngFile).c_str(), w.Ok ? "the picture cannot be made" : w.Reason.c_str());
      return 2;
    }
    written = pngFile;
  }
  if (drew) {
    if (ctx.json)
      std::printf("%s\n", FiguresJson(label, result, static_cast<int>(scheme.value_or(0)), width, height, written)
                              .dump(2)
                              .c_str());
    else
      PrintText(label, result, written);
  }
  // Must come before Why is read, which is null for Drawn.
  if (result.Outcome == volume::RunOutcome::Drawn) return 0;
  std::string why = TextOf(result.Outcome).Why;
  // Replaces the two characters of "%s" with the label: for C: the line becomes "volume C: cannot
  // be opened". A nonzero error number is then added in brackets.
  why.replace(why.find("%s"), 2, label);
  if (result.Error) why += " (error " + std::to_string(result.Error) + ")";
  std::fprintf(stderr, "%s: %s\n", kPrefix, why.c_str());
  return 2;
}

const Registration kMap("map", "allocation map of a volume: --volume X [--scheme N] [--png FILE] [--width W --height H]",
                        Run);

}  // namespace

}  // namespace cli
