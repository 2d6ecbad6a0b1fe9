/*
 * Turns a JSON machine description into a checked MachineDescription. ReadDescriptionFile loads
 * the bytes up to a size limit; ParseDescription parses them, refuses repeated keys and hands the
 * parts to the Read functions. These check keys and ranges, fill in defaults and report a problem
 * together with its place in the document; the code after a Fail call relies on it not returning.
 * Disks are read before volumes, and both before events, since the later ones refer to the earlier
 * by index or letter. Volume figures that were left out are then worked out from the partition.
 */
#include "platform/sim/description_parser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <set>
#include <system_error>

#include "platform/sim/ata_blocks.h"
#include "platform/sim/json_reader.h"
#include "platform/sim/request_names.h"
#include "platform/sim/volume_bitmap.h"

namespace platform::sim {

namespace {

// Sizes above these are refused: they keep a description (or a fuzzed one) from asking
// for absurd amounts of memory or arithmetic that overflows.
constexpr std::int64_t kMaxSectors = std::int64_t{1} << 48;
// 2^48 sectors of 512 bytes are 2^57 bytes, so the sum of two such values, as an offset plus a
// length, still fits in a signed 64-bit integer.
constexpr std::int64_t kMaxBytes = kMaxSectors * 512;
constexpr std::int64_t kMaxClusters = std::int64_t{1} << 44;
constexpr std::size_t kMaxDisks = 256;
constexpr std::size_t kMaxRanges = 100000;

// Reads a value that may be a name from the table or a number. Text that matches no name but
// starts with a digit, such as "0x0C", falls through to Unsigned, which reads numeric text; other
// text fails with the list of names.
template <std::size_t N>
std::uint32_t Named(const JsonNode& node, const std::array<std::pair<std::string_view, std::uint32_t>, N>& names,
                    std::uint64_t max = UINT32_MAX) {
  if (node.Value().is_string()) {
    const auto& s = node.Value().get_ref<const std::string&>();
    for (const auto& [name, value] : names)
      if (s == name) return value;
    if (s.empty() || !(s[0] >= '0' && s[0] <= '9')) {
      std::string choices;
      for (const auto& [name, value] : names) choices += (choices.empty() ? "" : ", ") + std::string(name);
      node.Fail("unknown name \"" + Printable(s) + "\" (one of " + choices + ", or a number)");
    }
  }
  return static_cast<std::uint32_t>(node.Unsigned(max));
}

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 5> kMediaTypes{{
    {"unknown", MEDIA_UNKNOWN}, {"removable", MEDIA_REMOVABLE}, {"fixed", MEDIA_FIXED},
    {"cdrom", MEDIA_CD_ROM}, {"removable0x4000", MEDIA_REMOVABLE_0x4000}}};

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 7> kDriveTypes{{
    {"unknown", DRIVE_UNKNOWN}, {"noRootDir", DRIVE_NO_ROOT_DIR}, {"removable", DRIVE_REMOVABLE},
    {"fixed", DRIVE_FIXED}, {"remote", DRIVE_REMOTE}, {"cdrom", DRIVE_CDROM}, {"ramdisk", DRIVE_RAMDISK}}};

constexpr std::array<std::pair<std::string_view, std::uint32_t>, 4> kConfigResults{{
    {"CR_SUCCESS", CR_SUCCESS}, {"CR_FAILURE", CR_FAILURE}, {"CR_NO_SUCH_DEVNODE", CR_NO_SUCH_DEVNODE},
    {"CR_REMOVE_VETOED", CR_REMOVE_VETOED}}};

// The limit given to Unsigned equals the largest value of the result type, so the casts in these
// three helpers drop no bits.
std::uint8_t Byte(const JsonNode& n) { return static_cast<std::uint8_t>(n.Unsigned(0xFF)); }
std::uint16_t Word16(const JsonNode& n) { return static_cast<std::uint16_t>(n.Unsigned(0xFFFF)); }
std::uint32_t Dword(const JsonNode& n) { return static_cast<std::uint32_t>(n.Unsigned(UINT32_MAX)); }

std::filesystem::path Resolve(const std::filesystem::path& base, const std::string& p) {
  std::filesystem::path path(p);
  return path.is_absolute() ? path : base / path;
}

// Same rule as Named, with the names taken from ErrorByName: a known name wins, text that starts
// with a digit is read as a number, and other text is refused.
std::uint32_t ReadError(const JsonNode& n) {
  if (n.Value().is_string()) {
    const auto& s = n.Value().get_ref<const std::string&>();
    if (auto e = ErrorByName(s)) return *e;
    if (s.empty() || !(s[0] >= '0' && s[0] <= '9')) n.Fail("unknown error name \"" + Printable(s) + "\"");
  }
  return Dword(n);
}

// The list is used at two levels. Rules for the whole machine may name a path, rules of a disk or
// volume may pick on the command and features registers; since the key list already separates
// them, the reads below need no test of topLevel.
std::vector<FailureRule> ReadFailures(const JsonNode& list, bool topLevel) {
  std::vector<FailureRule> rules;
  for (const auto& item : list.Elements()) {
    if (topLevel)
      item.ExpectObject({"request", "error", "after", "times", "path"});
    else
      item.ExpectObject({"request", "error", "after", "times", "command", "features"});
    FailureRule rule;
    const auto request = item.Member("request");
    if (request.Value().is_string()) {
      rule.request = request.String(64);
      if (!ControlCodeByName(rule.request) && !IsServiceName(rule.request))
        request.Fail("unknown request \"" + Printable(rule.request) + "\"");
    } else {
      // A number is turned into the name of its control code, so rule.request holds text whichever
      // way it was written.
      rule.request = ControlCodeName(Dword(request));
    }
    rule.error = ReadError(item.Member("error"));
    if (rule.error == ERROR_SUCCESS) item.Member("error").Fail("a failure needs a non-zero error");
    rule.after = item.UnsignedOr("after", 0);
    if (auto t = item.Optional("times")) rule.times = t->Unsigned();
    if (auto c = item.Optional("command")) rule.command = Byte(*c);
    if (auto f = item.Optional("features")) rule.features = Byte(*f);
    if (auto p = item.Optional("path")) rule.path = p->String();
    rules.push_back(std::move(rule));
  }
  return rules;
}

GeometrySpec ReadGeometry(const JsonNode& n) {
  n.ExpectObject({"cylinders", "mediaType", "heads", "sectorsPerTrack", "bytesPerSector"});
  GeometrySpec g;
  g.cylinders = n.Member("cylinders").Signed(0, kMaxSectors);
  g.mediaType = n.Has("mediaType") ? Named(n.Member("mediaType"), kMediaTypes) : MEDIA_FIXED;
  g.heads = Dword(n.Member("heads"));
  g.sectorsPerTrack = Dword(n.Member("sectorsPerTrack"));
  g.bytesPerSector = static_cast<std::uint32_t>(n.UnsignedOr("bytesPerSector", 512, UINT32_MAX));
  return g;
}

MediaTypesSpec ReadMediaTypes(const JsonNode& n) {
  n.ExpectObject({"deviceType", "cylinders", "mediaType", "heads", "sectorsPerTrack", "bytesPerSector",
                  "sides", "characteristics"});
  MediaTypesSpec m;
  m.deviceType = static_cast<std::uint32_t>(n.UnsignedOr("deviceType", 7, UINT32_MAX));
  m.geometry.cylinders = n.Member("cylinders").Signed(0, kMaxSectors);
  m.geometry.mediaType = n.Has("mediaType") ? Named(n.Member("mediaType"), kMediaTypes) : MEDIA_FIXED;
  m.geometry.heads = Dword(n.Member("heads"));
  m.geometry.sectorsPerTrack = Dword(n.Member("sectorsPerTrack"));
  m.geometry.bytesPerSector = static_cast<std::uint32_t>(n.UnsignedOr("bytesPerSector", 512, UINT32_MAX));
  m.numberMediaSides = static_cast<std::uint32_t>(n.UnsignedOr("sides", 1, UINT32_MAX));
  m.mediaCharacteristics = static_cast<std::uint32_t>(n.UnsignedOr("characteristics", 0, UINT32_MAX));
  return m;
}

// defaultNumber is used when the entry names no number. Start and length may each be given in
// 512-byte sectors or in bytes and are stored in bytes: startSector 2048 becomes offset 1048576.
PartitionSpec ReadPartition(const JsonNode& n, std::uint32_t defaultNumber) {
  n.ExpectObject({"number", "type", "boot", "recognized", "startSector", "sectors", "startingOffset", "length",
                  "hiddenSectors"});
  PartitionSpec p;
  p.partitionNumber = static_cast<std::uint32_t>(n.UnsignedOr("number", defaultNumber, UINT32_MAX));
  p.partitionType = n.Has("type") ? Byte(n.Member("type")) : 0x07;
  p.bootIndicator = n.BoolOr("boot", false);
  p.recognizedPartition = n.BoolOr("recognized", true);
  // Equal answers mean that both keys or neither are there; either case is refused, so the choice
  // below has exactly one source.
  if (n.Has("startSector") == n.Has("startingOffset")) n.Fail("give exactly one of \"startSector\" and \"startingOffset\"");
  if (n.Has("sectors") == n.Has("length")) n.Fail("give exactly one of \"sectors\" and \"length\"");
  p.startingOffset = n.Has("startSector") ? n.Member("startSector").Signed(0, kMaxSectors) * 512
                                          : n.Member("startingOffset").Signed(0, kMaxBytes);
  p.partitionLength = n.Has("sectors") ? n.Member("sectors").Signed(0, kMaxSectors) * 512
                                       : n.Member("length").Signed(0, kMaxBytes);
  // The default counts the 512-byte sectors before the partition, 1048576 / 512 = 2048. An offset
  // may reach 2^57 bytes, which is 2^48 sectors, so the value is capped to fit 32 bits.
  const std::int64_t hiddenDefault = std::min<std::int64_t>(p.startingOffset / 512, UINT32_MAX);
  p.hiddenSectors = static_cast<std::uint32_t>(n.UnsignedOr("hiddenSectors", static_cast<std::uint64_t>(hiddenDefault),
                                                            UINT32_MAX));
  return p;
}

LayoutSpec ReadLayout(const JsonNode& n) {
  n.ExpectObject({"signature", "partitions"});
  LayoutSpec l;
  if (auto s = n.Optional("signature")) {
    // Written as eight hexadecimal digits, the way the disk signature is usually shown.
    if (s->Value().is_string()) {
      // Text is read as hexadecimal with or without the prefix: "12345678" becomes 0x12345678,
      // whereas the JSON number 12345678 takes the other branch and stays decimal. The new node
      // keeps the old place so that an error still points at the signature.
      const auto text = s->String(16);
      const std::string withPrefix = (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0) ? text : "0x" + text;
      l.signature = static_cast<std::uint32_t>(JsonNode::Owning(nlohmann::json(withPrefix), s->Place()).Unsigned(UINT32_MAX));
    } else {
      l.signature = Dword(*s);
    }
  }
  if (auto parts = n.Optional("partitions")) {
    // The default number follows the position in the list, even after an entry with its own
    // number: if the second of three entries says 5, the third still defaults to 3.
    std::uint32_t number = 1;
    for (const auto& p : parts->Elements()) l.partitions.push_back(ReadPartition(p, number++));
  }
  return l;
}

// Cuts or pads to the exact width: with width 8, "ACME" gains four blanks. The copies in
// ReadInquiry rely on it, because a longer text would run into the next field.
std::string PaddedAscii(const std::string& text, std::size_t width) {
  std::string out = text.substr(0, width);
  out.resize(width, ' ');
  return out;
}

InquirySpec ReadInquiry(const JsonNode& n) {
  n.ExpectObject({"vendor", "product", "revision", "deviceType", "removable", "raw", "pathId", "targetId", "lun"});
  InquirySpec q;
  if (auto raw = n.Optional("raw")) {
    q.data = raw->Bytes(255);
  } else {
    q.data.assign(96, 0);
    q.data[0] = static_cast<std::uint8_t>(n.UnsignedOr("deviceType", 0, 0x1F));
    q.data[1] = n.BoolOr("removable", false) ? 0x80 : 0x00;
    q.data[2] = 0x05;  // SPC-3
    q.data[3] = 0x02;  // response data format
    // This byte counts what follows it: 96 - 5 = 91. It is computed from the size so that the two
    // stay in step.
    q.data[4] = static_cast<std::uint8_t>(q.data.size() - 5);
    const auto vendor = PaddedAscii(n.StringOr("vendor", "", 64), 8);
    const auto product = PaddedAscii(n.StringOr("product", "", 64), 16);
    const auto revision = PaddedAscii(n.StringOr("revision", "", 64), 4);
    // The vendor fills bytes 8 to 15, the product 16 to 31 and the revision 32 to 35; the bytes
    // after that stay zero.
    std::copy(vendor.begin(), vendor.end(), q.data.begin() + 8);
    std::copy(product.begin(), product.end(), q.data.begin() + 16);
    std::copy(revision.begin(), revision.end(), q.data.begin() + 32);
  }
  q.pathId = static_cast<std::uint8_t>(n.UnsignedOr("pathId", 0, 0xFF));
  q.targetId = static_cast<std::uint8_t>(n.UnsignedOr("targetId", 0, 0xFF));
  q.lun = static_cast<std::uint8_t>(n.UnsignedOr("lun", 0, 0xFF));
  return q;
}

Block512 ReadBlock(const JsonNode& n) {
  const auto bytes = n.Bytes(512);
  if (bytes.size() != 512) n.Fail("a block has 512 bytes, found " + std::to_string(bytes.size()));
  Block512 block{};
  std::copy(bytes.begin(), bytes.end(), block.begin());
  return block;
}

// Layers the sources in a fixed order: the raw block, then the strings, then single words, so that
// a later one overrides an earlier one. A computed checksum comes last because it covers the rest
// of the block.
Block512 ReadIdentify(const JsonNode& n) {
  n.ExpectObject({"model", "serial", "firmware", "words", "raw"});
  Block512 block{};
  bool checksumGiven = false;
  if (auto raw = n.Optional("raw")) {
    // A raw block brings its own last word, which stays as written even if strings or words then
    // change the block. Giving word 255, which is bytes 510 and 511, has the same effect.
    checksumGiven = true;
    if (raw->Value().is_array()) {
      const auto words = raw->Elements();
      if (words.size() != 256) raw->Fail("IDENTIFY has 256 words, found " + std::to_string(words.size()));
      for (int i = 0; i < 256; ++i) SetWord(block, i, Word16(words[static_cast<std::size_t>(i)]));
    } else {
      block = ReadBlock(*raw);
    }
  }
  // The model occupies words 27 to 46, the serial number 10 to 19 and the firmware 23 to 26. With
  // two characters per word that gives the limits of 40, 20 and 8.
  if (auto m = n.Optional("model")) PutAtaString(block, 27, 20, m->String(40));
  if (auto s = n.Optional("serial")) PutAtaString(block, 10, 10, s->String(20));
  if (auto f = n.Optional("firmware")) PutAtaString(block, 23, 4, f->String(8));
  if (auto words = n.Optional("words")) {
    if (!words->Value().is_object()) words->Fail("expected an object of word numbers");
    for (const auto& item : words->Value().items()) {
      // JSON keys are text, so the key is wrapped in a node of its own to get the same number
      // parsing, range check and error place as a value. Index 255 is the last word of the block.
      const auto key = JsonNode::Owning(nlohmann::json(item.key()), words->Place() + "." + Printable(item.key()));
      const auto index = static_cast<int>(key.Unsigned(255));
      SetWord(block, index, Word16(JsonNode(item.value(), key.Place())));
      if (index == 255) checksumGiven = true;
    }
  }
  if (!checksumGiven) SetIdentifyChecksum(block);
  return block;
}

SmartAttributeSpec ReadAttribute(const JsonNode& n) {
  n.ExpectObject({"id", "flags", "current", "worst", "raw", "threshold"});
  SmartAttributeSpec a;
  a.id = Byte(n.Member("id"));
  a.flags = static_cast<std::uint16_t>(n.UnsignedOr("flags", 0x000F, 0xFFFF));
  a.current = Byte(n.Member("current"));
  a.worst = static_cast<std::uint8_t>(n.UnsignedOr("worst", a.current, 0xFF));
  a.raw = n.UnsignedOr("raw", 0, (std::uint64_t{1} << 48) - 1);
  a.threshold = static_cast<std::uint8_t>(n.UnsignedOr("threshold", 0, 0xFF));
  return a;
}

// Builds the blocks in layers: defaults, then whole blocks from "data" and "thresholds", then
// attributes written on top. Attributes must come last, since a whole block would wipe them out;
// PutSmartAttributes also renews the checksums.
void ReadSmart(const JsonNode& n, AtaSpec& ata) {
  n.ExpectObject({"supported", "enabled", "attributes", "data", "thresholds", "health", "logs"});
  ata.smartSupported = n.BoolOr("supported", true);
  // Defaults to the value just read, so a drive declared without SMART support starts with it
  // disabled too.
  ata.smartEnabled = n.BoolOr("enabled", ata.smartSupported);
  PutSmartDefaults(ata.smartData, ata.smartThresholds);
  if (auto d = n.Optional("data")) ata.smartData = ReadBlock(*d);
  if (auto t = n.Optional("thresholds")) ata.smartThresholds = ReadBlock(*t);
  if (auto attrs = n.Optional("attributes")) {
    std::vector<SmartAttributeSpec> list;
    for (const auto& a : attrs->Elements()) list.push_back(ReadAttribute(a));
    if (list.size() > 30) attrs->Fail("a SMART block has 30 attribute slots");
    PutSmartAttributes(ata.smartData, ata.smartThresholds, list);
  }
  if (auto h = n.Optional("health")) {
    const auto text = h->String(32);
    if (text == "healthy") ata.health = SmartHealth::Healthy;
    else if (text == "exceeded") ata.health = SmartHealth::ThresholdExceeded;
    else if (text == "none") ata.health = SmartHealth::NoAnswer;
    else h->Fail("expected \"healthy\", \"exceeded\" or \"none\"");
  }
  // A log address holds one block; the responder looks it up by the sector number register and
  // aborts the command when the address is absent.
  if (auto logs = n.Optional("logs")) {
    if (!logs->Value().is_object()) logs->Fail("expected an object of log addresses");
    for (const auto& item : logs->Value().items()) {
      const auto key = JsonNode::Owning(nlohmann::json(item.key()), logs->Place() + "." + Printable(item.key()));
      ata.logs[static_cast<std::uint8_t>(key.Unsigned(0xFF))] = ReadBlock(JsonNode(item.value(), key.Place()));
    }
  }
}

AtaSpec ReadAta(const JsonNode& n) {
  n.ExpectObject({"identify", "packet", "smartVersion", "smart", "powerMode"});
  AtaSpec ata;
  // Done here as well as in ReadSmart so that a drive with no "smart" object still has filled data
  // and threshold blocks.
  PutSmartDefaults(ata.smartData, ata.smartThresholds);
  if (auto id = n.Optional("identify")) ata.identify = ReadIdentify(*id);
  else SetIdentifyChecksum(ata.identify);
  ata.packetDevice = n.BoolOr("packet", false);
  if (auto v = n.Optional("smartVersion")) {
    v->ExpectObject({"version", "revision", "deviceMap", "capabilities"});
    ata.version.version = static_cast<std::uint8_t>(v->UnsignedOr("version", 1, 0xFF));
    ata.version.revision = static_cast<std::uint8_t>(v->UnsignedOr("revision", 1, 0xFF));
    ata.version.deviceMap = static_cast<std::uint8_t>(v->UnsignedOr("deviceMap", 1, 0xFF));
    ata.version.capabilities = static_cast<std::uint32_t>(v->UnsignedOr("capabilities", 7, UINT32_MAX));
  }
  if (auto s = n.Optional("smart")) ReadSmart(*s, ata);
  ata.powerMode = static_cast<std::uint8_t>(n.UnsignedOr("powerMode", 0xFF, 0xFF));
  return ata;
}

// Sector ranges as [first, last], {"first", "last"}, {"first", "count"} or a single number.
SectorRange ReadSectorRange(const JsonNode& n, std::int64_t max, bool withMs = false) {
  SectorRange r;
  if (n.Value().is_array()) {
    const auto e = n.Elements();
    if (e.size() != 2) n.Fail("expected [first, last]");
    r.first = e[0].Signed(0, max);
    r.last = e[1].Signed(0, max);
  } else if (n.Value().is_object()) {
    if (withMs)
      n.ExpectObject({"first", "last", "count", "ms"});
    else
      n.ExpectObject({"first", "last", "count"});
    r.first = n.Member("first").Signed(0, max);
    if (n.Has("last") == n.Has("count")) n.Fail("give exactly one of \"last\" and \"count\"");
    if (n.Has("last")) {
      r.last = n.Member("last").Signed(0, max);
    } else {
      // The count starts at 1 and the end is inclusive: first 100 with count 50 ends at 149. Both
      // numbers may be 2^48, and their sum still fits.
      const auto count = n.Member("count").Signed(1, max);
      r.last = r.first + count - 1;
    }
  } else {
    r.first = r.last = n.Signed(0, max);
  }
  if (r.last < r.first) n.Fail("the range ends before it starts");
  return r;
}

// Sorts by first sector, then folds a range into the previous one when they overlap or touch:
// 10-19 and 20-29 become 10-29, while 10-19 and 21-29 stay apart. The larger end is kept, so 20-30
// inside 10-50 leaves 10-50. The result is ordered and free of overlaps.
std::vector<SectorRange> MergeRanges(std::vector<SectorRange> ranges) {
  std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<SectorRange> merged;
  for (const auto& r : ranges) {
    if (!merged.empty() && r.first <= merged.back().last + 1)
      merged.back().last = std::max(merged.back().last, r.last);
    else
      merged.push_back(r);
  }
  return merged;
}

// The fields are optionals: a counter that the description leaves out stays unset rather than
// zero, so the two can be told apart later.
PerformanceSample ReadSample(const JsonNode& n) {
  n.ExpectObject({"bytesRead", "bytesWritten", "readTime", "writeTime", "idleTime", "readCount", "writeCount",
                  "queueDepth", "splitCount"});
  PerformanceSample s;
  auto i64 = [&](const char* key, std::optional<std::int64_t>& out) {
    if (auto m = n.Optional(key)) out = m->Signed(INT64_MIN, INT64_MAX);
  };
  auto u32 = [&](const char* key, std::optional<std::uint32_t>& out) {
    if (auto m = n.Optional(key)) out = Dword(*m);
  };
  i64("bytesRead", s.bytesRead);
  i64("bytesWritten", s.bytesWritten);
  i64("readTime", s.readTime);
  i64("writeTime", s.writeTime);
  i64("idleTime", s.idleTime);
  u32("readCount", s.readCount);
  u32("writeCount", s.writeCount);
  u32("queueDepth", s.queueDepth);
  u32("splitCount", s.splitCount);
  return s;
}

std::vector<PerformanceSample> ReadSamples(const JsonNode& n) {
  std::vector<PerformanceSample> out;
  for (const auto& s : n.Elements()) out.push_back(ReadSample(s));
  return out;
}

DeviceNodeSpec ReadDeviceNode(const JsonNode& n) {
  n.ExpectObject({"devInst", "parent", "removable", "status", "problem", "eject"});
  DeviceNodeSpec d;
  d.devInst = Dword(n.Member("devInst"));
  // Zero is reserved: a parent of 0 means that the node hangs directly under the root, so no node
  // may carry it.
  if (d.devInst == 0) n.Member("devInst").Fail("0 is the root of the device tree");
  d.parent = static_cast<std::uint32_t>(n.UnsignedOr("parent", 0, UINT32_MAX));
  d.status = static_cast<std::uint32_t>(n.UnsignedOr("status", d.status, UINT32_MAX));
  // The bit is added on top of whatever status says, so "removable" works together with an
  // explicit status; false does not clear it.
  if (n.BoolOr("removable", false)) d.status |= DN_REMOVABLE;
  d.problem = static_cast<std::uint32_t>(n.UnsignedOr("problem", 0, UINT32_MAX));
  if (auto ej = n.Optional("eject")) {
    for (const auto& a : ej->Elements()) {
      a.ExpectObject({"result", "vetoType", "vetoName", "holders", "unmounted", "stillMounted"});
      EjectAnswer answer;
      if (a.Has("result")) answer.result = Named(a.Member("result"), kConfigResults);
      answer.vetoType = static_cast<std::uint32_t>(a.UnsignedOr("vetoType", 0, UINT32_MAX));
      answer.vetoName = a.StringOr("vetoName", "", 519);
      if (auto holders = a.Optional("holders"))
        for (const auto& h : holders->Elements()) answer.holders.push_back(h.String(519));
      if (auto unmounted = a.Optional("unmounted"))
        for (const auto& m : unmounted->Elements()) answer.unmounted.push_back(m.String(519));
      if (auto still = a.Optional("stillMounted"))
        for (const auto& m : still->Elements()) answer.stillMounted.push_back(m.String(519));
      d.eject.push_back(std::move(answer));
    }
  }
  return d;
}

void CheckImage(const JsonNode& n, const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) n.Fail("cannot use the image \"" + Printable(path.string()) + "\": it does not exist");
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
    n.Fail("the image \"" + Printable(path.string()) + "\" is not a regular file or block device");
}

// The order inside matters: geometry and layout are read before the size, which may be derived
// from them, and the size before the bad sectors, which are checked against it. An inline parent
// is handed back through inlineNodes, because the device list is assembled later.
DiskSpec ReadDisk(const JsonNode& n, std::size_t index, const std::filesystem::path& base,
                  std::vector<DeviceNodeSpec>& inlineNodes) {
  n.ExpectObject({"class", "path", "devInst", "parent", "deviceNumber", "present", "medium", "sizeSectors",
                  "sizeBytes", "image", "geometry", "mediaTypes", "layout", "inquiry", "ata", "badSectors", "latency",
                  "queueDepths", "performance", "vanishAfterReads", "failures"});
  DiskSpec d;
  d.name = n.Place();
  if (auto c = n.Optional("class")) {
    const auto text = c->String(16);
    if (text == "disk") d.interfaceClass = InterfaceClass::Disk;
    else if (text == "cdrom") d.interfaceClass = InterfaceClass::CdRom;
    else c->Fail("expected \"disk\" or \"cdrom\"");
  }
  d.path = n.Member("path").String(1024);
  if (d.path.empty()) n.Member("path").Fail("the path is empty");
  // The default follows the position in the list, so disk 0 gets instance 1000 and disk 1 gets
  // 1001. The zero test below can therefore fail only for a number given in the description, and
  // it points at that key.
  d.devInst = static_cast<std::uint32_t>(n.UnsignedOr("devInst", 1000 + index, UINT32_MAX));
  if (d.devInst == 0) n.Member("devInst").Fail("0 is the root of the device tree");
  if (auto p = n.Optional("parent")) {
    if (p->Value().is_object()) {
      auto node = ReadDeviceNode(*p);
      d.parentDevInst = node.devInst;
      inlineNodes.push_back(std::move(node));
    } else {
      d.parentDevInst = Dword(*p);
    }
  }
  d.deviceNumber = static_cast<std::uint32_t>(n.UnsignedOr("deviceNumber", index, UINT32_MAX));
  d.present = n.BoolOr("present", true);
  d.mediumPresent = n.BoolOr("medium", true);
  if (auto g = n.Optional("geometry")) d.geometry = ReadGeometry(*g);
  if (auto m = n.Optional("mediaTypes")) d.mediaTypes = ReadMediaTypes(*m);
  if (auto l = n.Optional("layout")) d.layout = ReadLayout(*l);
  if (auto q = n.Optional("inquiry")) d.inquiry = ReadInquiry(*q);
  if (auto a = n.Optional("ata")) d.ata = ReadAta(*a);

  if (n.Has("sizeSectors") && n.Has("sizeBytes")) n.Fail("give at most one of \"sizeSectors\" and \"sizeBytes\"");
  if (auto s = n.Optional("sizeSectors")) {
    d.sizeSectors = s->Signed(0, kMaxSectors);
  } else if (auto b = n.Optional("sizeBytes")) {
    d.sizeSectors = b->Signed(0, kMaxBytes) / 512;
  } else {
    // Without a size, the disk is as large as its geometry says (or its partitions need).
    const GeometrySpec* g = d.geometry ? &*d.geometry : d.mediaTypes ? &d.mediaTypes->geometry : nullptr;
    if (g) {
      // Cylinders may be 2^48 and the other two factors nearly 2^32, so the product can need 112
      // bits. It is formed in 128 bits and narrowed after the limit test.
      const __int128 sectors = static_cast<__int128>(g->cylinders) * g->heads * g->sectorsPerTrack;
      if (sectors > kMaxSectors) n.Fail("the geometry gives a disk larger than 2^48 sectors; give \"sizeSectors\"");
      d.sizeSectors = static_cast<std::int64_t>(sectors);
    }
    // Partitions can raise the size but not lower it, and a partial sector counts as a whole one:
    // offset 1048576 with length 1000 gives 1050087 / 512, that is 2050 sectors.
    if (d.layout)
      for (const auto& p : d.layout->partitions)
        d.sizeSectors = std::max(d.sizeSectors, (p.startingOffset + p.partitionLength + 511) / 512);
  }
  if (auto img = n.Optional("image")) {
    d.image = Resolve(base, img->String());
    CheckImage(*img, d.image);
  }
  if (auto bad = n.Optional("badSectors")) {
    const auto elements = bad->Elements();
    if (elements.size() > kMaxRanges) bad->Fail("too many ranges");
    for (const auto& r : elements) {
      const SectorRange range = ReadSectorRange(r, kMaxSectors);
      // A bad sector past the end could never be read; it is a mistake in the description.
      if (range.last >= d.sizeSectors)
        r.Fail("the bad sector " + std::to_string(range.last) + " lies beyond the disk's " +
               std::to_string(d.sizeSectors) + " sectors");
      d.badSectors.push_back(range);
    }
    d.badSectors = MergeRanges(std::move(d.badSectors));
  }
  if (auto lat = n.Optional("latency")) {
    lat->ExpectObject({"defaultMs", "ranges"});
    d.defaultLatencyMs = static_cast<std::uint32_t>(lat->UnsignedOr("defaultMs", 0, 3600000));
    if (auto ranges = lat->Optional("ranges")) {
      const auto elements = ranges->Elements();
      if (elements.size() > kMaxRanges) ranges->Fail("too many ranges");
      for (const auto& r : elements) {
        const auto range = ReadSectorRange(r, kMaxSectors, true);
        d.latency.push_back({range.first, range.last, static_cast<std::uint32_t>(r.Member("ms").Unsigned(3600000))});
      }
      // After sorting by start, comparing neighbours is enough to find an overlap. Ends are
      // inclusive: 0-9 and 9-20 collide, 0-9 and 10-20 do not. Latency ranges are refused rather
      // than merged, since each has its own delay.
      std::sort(d.latency.begin(), d.latency.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      for (std::size_t i = 1; i < d.latency.size(); ++i)
        if (d.latency[i].first <= d.latency[i - 1].last)
          ranges->Fail("the ranges starting at sectors " + std::to_string(d.latency[i - 1].first) + " and " +
                       std::to_string(d.latency[i].first) + " overlap");
    }
  }
  if (auto q = n.Optional("queueDepths"))
    for (const auto& v : q->Elements()) d.queueDepths.push_back(Dword(v));
  if (auto p = n.Optional("performance")) d.performance = ReadSamples(*p);
  if (auto v = n.Optional("vanishAfterReads")) d.vanishAfterReads = v->Unsigned();
  if (auto f = n.Optional("failures")) d.failures = ReadFailures(*f, false);
  return d;
}

// The comparison is exact, so "ntfs" in lower case gets the last value. ReadVolume uses the result
// as the default for "fileSystemFlags".
std::uint32_t DefaultFileSystemFlags(const std::string& fs) {
  if (fs == "NTFS") return 0x000700FF;
  if (fs == "FAT" || fs == "FAT32" || fs == "exFAT") return 0x00000206;
  return 0x00000003;
}

// Expects the letter in upper case, as ReadVolume stores it: A and B give 6 for a removable drive,
// other letters 7. Types without a case of their own, fixed drives among them, give 8.
std::int32_t DefaultIconIndex(std::uint32_t driveType, char letter) {
  switch (driveType) {
    case DRIVE_REMOVABLE: return (letter == 'A' || letter == 'B') ? 6 : 7;
    case DRIVE_REMOTE: return 9;
    case DRIVE_CDROM: return 11;
    case DRIVE_RAMDISK: return 12;
    default: return 8;
  }
}

DeclaredFile ReadFile(const JsonNode& n) {
  n.ExpectObject({"path", "directory", "size", "attributes", "lastWriteTime", "extents", "listError"});
  DeclaredFile f;
  f.path = n.Member("path").String(1024);
  if (f.path.empty() || f.path[0] != '\\') n.Member("path").Fail("a file path starts with \"\\\"");
  f.directory = n.BoolOr("directory", false);
  f.size = n.UnsignedOr("size", 0, static_cast<std::uint64_t>(kMaxBytes));
  f.attributes = static_cast<std::uint32_t>(
      n.UnsignedOr("attributes", f.directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE, UINT32_MAX));
  // The directory bit is set even when "attributes" is given without it, so that a declared
  // directory does not look like a plain file.
  if (f.directory) f.attributes |= FILE_ATTRIBUTE_DIRECTORY;
  f.lastWriteTime = n.SignedOr("lastWriteTime", 0, 0, INT64_C(253402300799));
  f.listError = static_cast<std::uint32_t>(n.UnsignedOr("listError", 0, UINT32_MAX));
  if (auto ex = n.Optional("extents")) {
    // Runs are stored with the cluster number at which they end, counted from the start of the
    // file: 8 clusters at lcn 100 and then 4 at -1 become {8, 100} and {12, -1}. The accepted -1
    // is how Windows marks a run without clusters on the volume.
    std::int64_t vcn = 0;
    for (const auto& e : ex->Elements()) {
      e.ExpectObject({"lcn", "clusters"});
      const auto lcn = e.Member("lcn").Signed(-1, kMaxClusters);
      const auto clusters = e.Member("clusters").Signed(1, kMaxClusters);
      vcn += clusters;
      if (vcn > kMaxClusters) e.Fail("the file is larger than the largest volume");
      f.extents.push_back({vcn, lcn});
    }
  }
  return f;
}

// Needs the disks already read, because it checks disk and partition numbers against them. Sizes
// that are absent stay open here and are filled in by CompleteVolume.
VolumeSpec ReadVolume(const JsonNode& n, const std::vector<DiskSpec>& disks, const std::filesystem::path& base) {
  n.ExpectObject({"letter", "disk", "partition", "partitionInfo", "driveType", "present", "ready", "mounted", "label",
                  "serial", "fileSystem", "fileSystemFlags", "maxComponentLength", "totalBytes", "freeBytes",
                  "iconIndex", "hostDirectory", "bytesPerCluster", "totalClusters", "bitmap", "ntfs", "allowMoves",
                  "files", "performance", "failures", "defragmenter"});
  VolumeSpec v;
  v.name = n.Place();
  const auto letter = n.Member("letter").String(1);
  if (letter.size() != 1 || !((letter[0] >= 'A' && letter[0] <= 'Z') || (letter[0] >= 'a' && letter[0] <= 'z')))
    n.Member("letter").Fail("expected one letter A to Z");
  // Clearing bit 0x20 turns a lower-case letter into upper case, 'c' 0x63 into 'C' 0x43. This is
  // right for letters only, which the test above ensures.
  v.letter = static_cast<char>(letter[0] & ~0x20);
  if (auto d = n.Optional("disk")) {
    v.disk = static_cast<std::size_t>(d->Unsigned(UINT32_MAX));
    if (*v.disk >= disks.size()) d->Fail("there is no disk " + std::to_string(*v.disk));
  }
  if (auto p = n.Optional("partition")) {
    if (!v.disk) p->Fail("a partition number needs a \"disk\"");
    v.partitionNumber = Dword(*p);
  }
  // A "partitionInfo" object describes the partition by itself and takes the place of the disk's
  // entry, so the layout is searched just when there is none. Its number defaults to "partition",
  // which is why that key is read first.
  if (auto pi = n.Optional("partitionInfo")) {
    v.partitionInfo = ReadPartition(*pi, v.partitionNumber);
  } else if (v.disk && n.Has("partition")) {
    const auto& disk = disks[*v.disk];
    bool found = false;
    if (disk.layout)
      for (const auto& p : disk.layout->partitions) found = found || p.partitionNumber == v.partitionNumber;
    if (!found) n.Member("partition").Fail("the disk's layout has no partition " + std::to_string(v.partitionNumber));
  }
  v.driveType = n.Has("driveType") ? Named(n.Member("driveType"), kDriveTypes) : DRIVE_FIXED;
  v.present = n.BoolOr("present", true);
  v.ready = n.BoolOr("ready", true);
  v.mounted = n.BoolOr("mounted", true);
  v.label = n.StringOr("label", "", 127);
  if (auto s = n.Optional("serial")) {
    // A serial of the form "1A2B-3C4D", nine characters with a dash in the middle, loses the dash
    // and is read as hexadecimal 0x1A2B3C4D. Other forms go to Dword as a plain number.
    if (s->Value().is_string() && s->Value().get_ref<const std::string&>().size() == 9 &&
        s->Value().get_ref<const std::string&>()[4] == '-') {
      auto text = s->Value().get<std::string>();
      text.erase(4, 1);
      v.serial = static_cast<std::uint32_t>(JsonNode::Owning(nlohmann::json("0x" + text), s->Place()).Unsigned(UINT32_MAX));
    } else {
      v.serial = Dword(*s);
    }
  }
  v.fileSystem = n.StringOr("fileSystem", "", 9);
  // The default depends on fileSystem, read just above, as the icon further down depends on
  // driveType and letter. Keep these reads in this order.
  v.fileSystemFlags = static_cast<std::uint32_t>(n.UnsignedOr("fileSystemFlags", DefaultFileSystemFlags(v.fileSystem),
                                                              UINT32_MAX));
  v.maxComponentLength = static_cast<std::uint32_t>(n.UnsignedOr("maxComponentLength", 255, UINT32_MAX));
  if (auto t = n.Optional("totalBytes")) v.totalBytes = t->Unsigned(static_cast<std::uint64_t>(kMaxBytes));
  if (auto f = n.Optional("freeBytes")) v.freeBytes = f->Unsigned(static_cast<std::uint64_t>(kMaxBytes));
  v.iconIndex = static_cast<std::int32_t>(n.SignedOr("iconIndex", DefaultIconIndex(v.driveType, v.letter), INT32_MIN,
                                                     INT32_MAX));
  if (auto h = n.Optional("hostDirectory")) {
    v.hostDirectory = Resolve(base, h->String());
    // With an error code is_directory does not throw, so a path that cannot be examined is
    // reported like one that is no directory.
    std::error_code ec;
    if (!std::filesystem::is_directory(v.hostDirectory, ec))
      h->Fail("\"" + Printable(v.hostDirectory.string()) + "\" is not a directory");
  }
  v.bytesPerCluster = static_cast<std::uint32_t>(n.UnsignedOr("bytesPerCluster", 4096, 1u << 24));
  // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, 5000 & 4999 is not. Zero
  // would pass that test, but the lower bound of 512 stops it, so CompleteVolume can divide by the
  // value.
  if (v.bytesPerCluster < 512 || (v.bytesPerCluster & (v.bytesPerCluster - 1)) != 0)
    n.Member("bytesPerCluster").Fail("a cluster is a power of two of at least 512 bytes");
  v.totalClusters = n.SignedOr("totalClusters", 0, 0, kMaxClusters);
  if (auto b = n.Optional("bitmap")) {
    b->ExpectObject({"bytes", "used"});
    if (auto bytes = b->Optional("bytes")) v.bitmapBytes = bytes->Bytes(std::size_t{1} << 24);
    if (auto used = b->Optional("used")) {
      std::vector<SectorRange> ranges;
      const auto elements = used->Elements();
      if (elements.size() > kMaxRanges) used->Fail("too many ranges");
      for (const auto& r : elements) ranges.push_back(ReadSectorRange(r, kMaxClusters));
      // Inclusive ends become start and count, 10-19 turning into start 10 and count 10; merging
      // first means that no cluster is listed twice.
      for (const auto& r : MergeRanges(std::move(ranges))) v.usedClusters.push_back({r.first, r.last - r.first + 1});
    }
  }
  if (auto nt = n.Optional("ntfs")) {
    nt->ExpectObject({"mftStartLcn", "mft2StartLcn", "mftZoneStart", "mftZoneEnd", "mftValidDataLength",
                      "bytesPerFileRecordSegment"});
    NtfsSpec s;
    s.mftStartLcn = nt->SignedOr("mftStartLcn", 0, 0, kMaxClusters);
    s.mft2StartLcn = nt->SignedOr("mft2StartLcn", 0, 0, kMaxClusters);
    s.mftZoneStart = nt->SignedOr("mftZoneStart", 0, 0, kMaxClusters);
    s.mftZoneEnd = nt->SignedOr("mftZoneEnd", 0, 0, kMaxClusters);
    s.mftValidDataLength = nt->SignedOr("mftValidDataLength", 0, 0, kMaxBytes);
    s.bytesPerFileRecordSegment = static_cast<std::uint32_t>(nt->UnsignedOr("bytesPerFileRecordSegment", 1024, 1u << 20));
    v.ntfs = s;
  }
  v.allowMoves = n.BoolOr("allowMoves", false);
  if (auto files = n.Optional("files"))
    for (const auto& f : files->Elements()) v.files.push_back(ReadFile(f));
  if (auto p = n.Optional("performance")) v.performance = ReadSamples(*p);
  if (auto f = n.Optional("failures")) v.failures = ReadFailures(*f, false);
  if (auto d = n.Optional("defragmenter")) {
    const auto words = d->Elements();
    // The empty list is refused first, since the test below looks at the first word. Just the
    // program must be an absolute path; the arguments are free text.
    if (words.empty() || words.size() > 64) d->Fail("expected the program and its arguments, 1 to 64 texts");
    for (const auto& w : words) v.defragmenter.push_back(w.String());
    if (v.defragmenter.front().empty() || v.defragmenter.front().front() != '/')
      d->Fail("the program is named by its absolute path");
  }
  return v;
}

// The partition a volume stands for: its own declaration, or its disk's entry.
std::optional<PartitionSpec> VolumePartition(const VolumeSpec& v, const std::vector<DiskSpec>& disks) {
  if (v.partitionInfo) return v.partitionInfo;
  if (!v.disk || !disks[*v.disk].layout) return std::nullopt;
  for (const auto& p : disks[*v.disk].layout->partitions)
    if (p.partitionNumber == v.partitionNumber) return p;
  return std::nullopt;
}

// Fills gaps in the order they depend on each other: clusters from the partition length, bytes
// from clusters, free bytes from the used ones. A partition of 1073741824 bytes with 4096-byte
// clusters gives 262144 clusters; a remainder smaller than a cluster is dropped. Without a
// partition the length is zero.
void CompleteVolume(VolumeSpec& v, const std::vector<DiskSpec>& disks) {
  const auto partition = VolumePartition(v, disks);
  const std::int64_t length = partition ? partition->partitionLength : 0;
  if (v.totalClusters == 0) v.totalClusters = length / v.bytesPerCluster;
  if (!v.totalBytes) v.totalBytes = static_cast<std::uint64_t>(v.totalClusters) * v.bytesPerCluster;
  if (!v.freeBytes) {
    // The difference is held at zero or above, because a negative one would turn into a huge
    // number in the unsigned product. With 1000 of 262144 clusters used, 261144 * 4096 =
    // 1069645824 bytes are free.
    const std::int64_t free = std::max<std::int64_t>(0, v.totalClusters - CountUsedClusters(v));
    v.freeBytes = static_cast<std::uint64_t>(free) * v.bytesPerCluster;
  }
}

// Open descriptor of a description file, closed once.
class DescriptionFd {
 public:
  explicit DescriptionFd(int fd) : fd_(fd) {}
  // Closing in the destructor covers the throwing paths of ReadDescriptionFile; copying is deleted
  // because two owners would close the same number twice.
  ~DescriptionFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  DescriptionFd(const DescriptionFd&) = delete;
  DescriptionFd& operator=(const DescriptionFd&) = delete;
  [[nodiscard]] int get() const { return fd_; }

 private:
  int fd_;
};

// The JSON reader keeps the last of two equal keys without a word; a description that says
// a thing twice is ambiguous, so the first repeated key is found (with its place) while
// the text is parsed.
class DuplicateKeyFinder {
 public:
  // The callback keeps a pointer to this object, so the finder must outlive the parse and stay
  // where it is. It just watches: returning true tells the parser to keep the element.
  [[nodiscard]] nlohmann::json::parser_callback_t Callback() {
    return [this](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
      using Event = nlohmann::json::parse_event_t;
      switch (event) {
        case Event::object_start: stack_.push_back({true, {}, {}, 0}); break;
        case Event::array_start: stack_.push_back({false, {}, {}, 0}); break;
        case Event::key: {
          Frame& top = stack_.back();
          // The key is stored before the test because PlaceOfKey reads it from the frame. The
          // insertion reports false for a key this object already had, and found_ makes sure that
          // the first such place is the one kept.
          top.key = parsed.get<std::string>();
          if (!top.keys.insert(top.key).second && !found_) {
            found_ = true;
            place_ = PlaceOfKey();
            key_ = top.key;
          }
          break;
        }
        case Event::object_end:
        case Event::array_end:
          // The closed container is popped first; ElementDone then sees its parent and, if that is
          // an array, counts the container as one finished element.
          stack_.pop_back();
          ElementDone();
          break;
        case Event::value: ElementDone(); break;
      }
      return true;
    };
  }
  [[nodiscard]] bool Found() const { return found_; }
  [[nodiscard]] const std::string& Place() const { return place_; }
  [[nodiscard]] std::string Problem() const { return "the key \"" + Printable(key_) + "\" is given twice"; }

 private:
  struct Frame {
    bool object;
    std::set<std::string> keys;
    std::string key;    // objects: the key being read
    std::size_t index;  // arrays: the element being read
  };
  // Array positions move on after an element ends, so index names the element being read. Inside
  // an object there is nothing to count, and after the top-level value the stack is empty.
  void ElementDone() {
    if (!stack_.empty() && !stack_.back().object) ++stack_.back().index;
  }
  // The path of the current key, as JsonNode names places: disks[1].geometry.heads
  std::string PlaceOfKey() const {
    // In {"disks": [{}, {"path": "a", "path": "b"}]} the frames are the key disks, the index 1 and
    // the key path, which gives disks[1].path.
    std::string place;
    for (const Frame& f : stack_) {
      if (f.object) place += (place.empty() ? "" : ".") + Printable(f.key);
      else place += "[" + std::to_string(f.index) + "]";
    }
    return place;
  }
  std::vector<Frame> stack_;
  bool found_ = false;
  std::string place_;
  std::string key_;
};

[[noreturn]] void FileProblem(const std::string& problem) { throw DescriptionProblem("(file)", problem); }
std::string ErrnoText(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

std::string ReadDescriptionFile(const std::string& path) {
  // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
  const DescriptionFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) FileProblem("cannot be read as a machine description: " + ErrnoText(errno));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the checks hold for the very file that is
  // read below.
  if (::fstat(fd.get(), &st) != 0) FileProblem("cannot be read as a machine description: " + ErrnoText(errno));
  if (!S_ISREG(st.st_mode)) FileProblem("cannot be read as a machine description: it is not a regular file");
  if (st.st_size > MaxDescriptionBytes)
    FileProblem("the file has " + std::to_string(st.st_size) + " bytes; a machine description has at most " +
                std::to_string(MaxDescriptionBytes) + " (64 MiB)");
  std::string text;
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  // A file that grows while it is read still stops at the limit.
  for (;;) {
    // The buffer must have room before the read, because a read of zero bytes returns 0 and would
    // look like the end of the file. A file of the expected size therefore grows the buffer once
    // more and then meets the end.
    if (got == text.size()) {
      if (text.size() >= static_cast<std::size_t>(MaxDescriptionBytes)) {
        // At the limit a single byte read outside the buffer tells a file of exactly 64 MiB from a
        // longer one.
        char probe = 0;
        const ssize_t more = ::read(fd.get(), &probe, 1);
        if (more > 0) FileProblem("the file grew beyond the 64 MiB a machine description may have");
        if (more == 0) break;
        if (errno == EINTR) continue;
        FileProblem("cannot be read: " + ErrnoText(errno));
      }
      text.resize(std::min<std::size_t>(text.size() + 65536, static_cast<std::size_t>(MaxDescriptionBytes)));
    }
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n < 0) {
      // A signal interrupted the read before it delivered anything, so it is simply tried again.
      if (errno == EINTR) continue;
      FileProblem("cannot be read: " + ErrnoText(errno));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  return text;
}

MachineDescription ParseDescription(std::string_view text, const std::filesystem::path& baseDirectory) {
  nlohmann::json document;
  DuplicateKeyFinder duplicates;
  try {
    document = nlohmann::json::parse(text.begin(), text.end(), duplicates.Callback());
  } catch (const nlohmann::json::parse_error& e) {
    // Turn the byte position into a line and column a person can find.
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i + 1 < e.byte && i < text.size(); ++i) {
      if (text[i] == '\n') {
        ++line;
        column = 1;
      } else {
        ++column;
      }
    }
    std::string message = e.what();
    // The library puts its error id and position before the first ": "; those are cut off, as the
    // place is given separately.
    const auto colon = message.find(": ");
    if (colon != std::string::npos) message = message.substr(colon + 2);
    throw DescriptionProblem("line " + std::to_string(line) + ", column " + std::to_string(column),
                             "not valid JSON: " + Printable(message, 160));
  }

  // Checked before the tree is read, since the parsed document no longer shows that a key was
  // repeated.
  if (duplicates.Found()) throw DescriptionProblem(duplicates.Place(), duplicates.Problem());
  const JsonNode root(document, "");
  if (!document.is_object()) throw DescriptionProblem("(top level)", "expected an object");
  root.ExpectObject({"windowsDirectory", "systemDirectory", "startTick", "missingFacilities", "disks", "volumes",
                     "devices", "events", "failures", "recordLimit"});
  MachineDescription m;
  m.windowsDirectory = root.StringOr("windowsDirectory", m.windowsDirectory, 259);
  m.systemDirectory = root.StringOr("systemDirectory", m.systemDirectory, 259);
  m.startTick = root.UnsignedOr("startTick", 0, UINT32_MAX);
  m.recordLimit = static_cast<std::size_t>(root.UnsignedOr("recordLimit", m.recordLimit, 10000000));
  if (auto f = root.Optional("missingFacilities"))
    for (const auto& e : f->Elements()) m.missingFacilities.push_back(e.String(256));

  std::vector<DeviceNodeSpec> inlineNodes;
  if (auto disks = root.Optional("disks")) {
    const auto elements = disks->Elements();
    if (elements.size() > kMaxDisks) disks->Fail("more than " + std::to_string(kMaxDisks) + " disks");
    for (std::size_t i = 0; i < elements.size(); ++i)
      m.disks.push_back(ReadDisk(elements[i], i, baseDirectory, inlineNodes));
  }
  if (auto devices = root.Optional("devices"))
    for (const auto& d : devices->Elements()) m.devices.push_back(ReadDeviceNode(d));
  // A node in "devices" takes precedence over an inline parent with the same instance, and two
  // disks may spell out the same parent, of which the first is kept. This must happen before the
  // uniqueness check, which would otherwise report such nodes as used twice.
  for (auto& node : inlineNodes) {
    const bool known = std::any_of(m.devices.begin(), m.devices.end(),
                                   [&](const auto& d) { return d.devInst == node.devInst; });
    if (!known) m.devices.push_back(std::move(node));
  }

  // Device instances are unique, and every parent is a declared node or the root.
  std::set<std::uint32_t> instances;
  for (std::size_t i = 0; i < m.disks.size(); ++i)
    if (!instances.insert(m.disks[i].devInst).second)
      throw DescriptionProblem("disks[" + std::to_string(i) + "].devInst",
                               "the device instance " + std::to_string(m.disks[i].devInst) + " is used twice");
  for (std::size_t i = 0; i < m.devices.size(); ++i)
    if (!instances.insert(m.devices[i].devInst).second)
      throw DescriptionProblem("devices[" + std::to_string(i) + "].devInst",
                               "the device instance " + std::to_string(m.devices[i].devInst) + " is used twice");
  for (std::size_t i = 0; i < m.disks.size(); ++i)
    if (m.disks[i].parentDevInst != 0 && !instances.count(m.disks[i].parentDevInst))
      throw DescriptionProblem("disks[" + std::to_string(i) + "].parent",
                               "no device has the instance " + std::to_string(m.disks[i].parentDevInst));
  for (std::size_t i = 0; i < m.devices.size(); ++i)
    if (m.devices[i].parent != 0 && !instances.count(m.devices[i].parent))
      throw DescriptionProblem("devices[" + std::to_string(i) + "].parent",
                               "no device has the instance " + std::to_string(m.devices[i].parent));

  if (auto volumes = root.Optional("volumes")) {
    std::set<char> letters;
    for (const auto& v : volumes->Elements()) {
      auto volume = ReadVolume(v, m.disks, baseDirectory);
      if (!letters.insert(volume.letter).second)
        v.Member("letter").Fail(std::string("the letter ") + volume.letter + " is used twice");
      CompleteVolume(volume, m.disks);
      m.volumes.push_back(std::move(volume));
    }
  }
  if (auto events = root.Optional("events")) {
    for (const auto& e : events->Elements()) {
      e.ExpectObject({"kind", "disk", "volume"});
      EventSpec ev;
      const auto kind = e.Member("kind").String(16);
      if (kind == "arrival") ev.kind = DeviceChangeKind::Arrival;
      else if (kind == "removal") ev.kind = DeviceChangeKind::Removal;
      else e.Member("kind").Fail("expected \"arrival\" or \"removal\"");
      if (e.Has("disk") == e.Has("volume")) e.Fail("give exactly one of \"disk\" and \"volume\"");
      if (auto d = e.Optional("disk")) {
        ev.target = EventTarget::Disk;
        ev.index = static_cast<std::size_t>(d->Unsigned(UINT32_MAX));
        // The index is checked here against the disks already read; a volume letter is turned into
        // an index of the same kind, its position in m.volumes.
        if (ev.index >= m.disks.size()) d->Fail("there is no disk " + std::to_string(ev.index));
      } else {
        const auto node = e.Member("volume");
        const auto letter = node.String(1);
        // An empty letter matches no volume and so ends in the error below; the mask folds lower
        // case to upper, as ReadVolume does.
        const auto it = std::find_if(m.volumes.begin(), m.volumes.end(), [&](const auto& v) {
          return !letter.empty() && v.letter == static_cast<char>(letter[0] & ~0x20);
        });
        if (it == m.volumes.end()) node.Fail("there is no volume \"" + Printable(letter) + "\"");
        ev.target = EventTarget::Volume;
        ev.index = static_cast<std::size_t>(it - m.volumes.begin());
      }
      m.events.push_back(ev);
    }
  }
  if (auto f = root.Optional("failures")) m.failures = ReadFailures(*f, true);
  return m;
}

}  // namespace platform::sim
