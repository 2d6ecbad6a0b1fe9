// drvprobe-cli info and smart on a real (emulated) ATA disk in a QEMU guest, compared field
// by field with smartctl in the same guest: identity, capacity, the feature words, every
// attribute and the verdict; --no-wake on a disk asked to spin down; and a USB stick whose
// bridge passes no ATA command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/qemu_guest.h"

namespace {

constexpr const char* kCli = DRVPROBE_BINARY_DIR "/app/drvprobe-cli";

// Each section starts with "@@NAME" and ends with "@@RC <status>"; the CLI's stderr goes to
// its own section so that its JSON stays whole.
constexpr const char* kGuestScript = R"(
section() { echo "@@$1"; shift; "$@" 2>/tmp/err; echo "@@RC $?"; echo "@@$1-ERR"; cat /tmp/err; echo "@@RC 0"; }
section INFO drvprobe-cli info --drive 0 --json
section SMART drvprobe-cli smart --drive 0 --json
section SMARTCTL smartctl -i -A -H /dev/sda
section IDENTIFY sh -c "smartctl --identify=wn /dev/sda | grep -E '^ +(80|82|83) '"
smartctl -s standby,now /dev/sda >/dev/null 2>&1
section POWER smartctl -n standby -i /dev/sda
section NOWAKE drvprobe-cli smart --drive 0 --no-wake --json
section NOWAKEINFO drvprobe-cli info --drive 0 --no-wake
)";

using testsupport::Sections;

// "Serial Number:    WD-TEST0001" -> "WD-TEST0001".
std::string Field(const std::string& text, const std::string& label) {
  const std::regex pattern("(^|\\n)" + label + ":\\s*([^\\n]*)");
  std::smatch m;
  return std::regex_search(text, m, pattern) ? m[2].str() : "<missing " + label + ">";
}

struct SmartctlAttribute {
  unsigned Flags = 0, Value = 0, Worst = 0, Threshold = 0;
  std::uint64_t RawFirst = 0;  // the first number of RAW_VALUE
  bool FailedNow = false;      // WHEN_FAILED says FAILING_NOW
};

std::map<int, SmartctlAttribute> AttributeTable(const std::string& text) {
  std::map<int, SmartctlAttribute> table;
  const std::regex row(R"(^\s*(\d+)\s+\S+\s+0x([0-9a-fA-F]{4})\s+(\d+)\s+(\d+)\s+(\d+)\s+\S+\s+\S+\s+(\S+)\s+(\d+))");
  std::istringstream lines(text);
  std::string line;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (!std::regex_search(line, m, row)) continue;
    SmartctlAttribute a;
    a.Flags = std::stoul(m[2].str(), nullptr, 16);
    a.Value = std::stoul(m[3].str());
    a.Worst = std::stoul(m[4].str());
    a.Threshold = std::stoul(m[5].str());
    a.FailedNow = m[6].str() == "FAILING_NOW";
    a.RawFirst = std::stoull(m[7].str());
    table[std::stoi(m[1].str())] = a;
  }
  return table;
}

class QemuAtaViews : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = testsupport::QemuGuestUnavailable()) DRVPROBE_SKIP_UNLESS_CI(*why);
    if (::access(kCli, X_OK) != 0) DRVPROBE_SKIP_UNLESS_CI(std::string("drvprobe-cli was not built: ") + kCli);
  }
  static testsupport::QemuGuestOptions Options() {
    testsupport::QemuGuestOptions options;
    options.Files = {std::string(kCli) + ":/usr/bin/drvprobe-cli"};
    return options;
  }
};

TEST_F(QemuAtaViews, InfoAndSmartAgreeWithSmartctl) {
  // Eight firmware characters, of which libata's INQUIRY keeps only the last four.
  auto options = Options();
  options.ExtraArgs = {"--firmware", "RVT01B6Q"};
  const auto run = testsupport::RunInQemuGuest(options, kGuestScript);
  ASSERT_TRUE(run.Finished()) << run.HarnessLog << run.Output;
  auto s = Sections(run.Output);
  ASSERT_EQ(s["INFO"].Status, 0) << s["INFO-ERR"].Text << run.Output;
  ASSERT_EQ(s["SMART"].Status, 0) << s["SMART-ERR"].Text << run.Output;
  ASSERT_EQ(s["SMARTCTL"].Status, 0) << s["SMARTCTL"].Text;
  const auto info = nlohmann::json::parse(s["INFO"].Text);
  const auto smart = nlohmann::json::parse(s["SMART"].Text);
  const std::string& peer = s["SMARTCTL"].Text;

  // Identity and capacity.
  EXPECT_EQ(info["Model"], Field(peer, "Device Model"));
  EXPECT_EQ(info["SerialNumber"], Field(peer, "Serial Number"));
  EXPECT_EQ(info["Firmware"], Field(peer, "Firmware Version"));
  std::string bytes = Field(peer, "User Capacity");
  bytes = bytes.substr(0, bytes.find(' '));
  std::erase(bytes, ',');
  EXPECT_EQ(info["Capacity"]["Bytes"].get<std::uint64_t>(), std::stoull(bytes)) << Field(peer, "User Capacity");
  EXPECT_NE(Field(peer, "Sector Size").find(std::to_string(info["Capacity"]["SectorBytes"].get<unsigned>()) + " bytes"),
            std::string::npos);

  // Every feature box against its bit of IDENTIFY words 82 and 83, and the ATA level.
  std::map<int, unsigned> words;
  const std::regex wordLine(R"(^\s*(\d+)\s+0x([0-9a-fA-F]{4}))");
  std::istringstream identify(s["IDENTIFY"].Text);
  std::smatch m;
  for (std::string line; std::getline(identify, line);)
    if (std::regex_search(line, m, wordLine)) words[std::stoi(m[1].str())] = std::stoul(m[2].str(), nullptr, 16);
  ASSERT_EQ(words.size(), 3u) << s["IDENTIFY"].Text;
  for (const auto& feature : info["Features"]) {
    const unsigned word = feature["Field"] == "CommandSets82" ? words[82] : words[83];
    EXPECT_EQ(feature["Checked"].get<bool>(), ((word >> feature["Bit"].get<int>()) & 1u) != 0) << feature.dump();
  }
  int level = 0;
  for (int bit = 14; bit >= 1 && level == 0; --bit)
    if (words[80] & (1u << bit)) level = bit;
  const std::string levelText = "ATA/ATAPI-" + std::to_string(level);
  EXPECT_NE(Field(peer, "ATA Version is").find(levelText), std::string::npos);
  EXPECT_NE(info["Values"][5]["Text"].get<std::string>().find("ATA-" + std::to_string(level)), std::string::npos)
      << info["Values"][5].dump();

  // Every attribute: id, flags, current, worst, threshold, raw.
  const auto table = AttributeTable(peer);
  ASSERT_FALSE(table.empty()) << peer;
  ASSERT_EQ(smart["Attributes"].size(), table.size()) << smart["Attributes"].dump();
  for (const auto& a : smart["Attributes"]) {
    SCOPED_TRACE(a.dump());
    const auto found = table.find(a["id"].get<int>());
    ASSERT_NE(found, table.end());
    const SmartctlAttribute& p = found->second;
    EXPECT_EQ(a["flags"].get<unsigned>(), p.Flags);
    EXPECT_EQ(a["current"].get<unsigned>(), p.Value);
    EXPECT_EQ(a["worst"].get<unsigned>(), p.Worst);
    EXPECT_EQ(a["threshold"].get<unsigned>(), p.Threshold);
    // Temperatures are shown by their low byte, every other raw value whole.
    const bool temperature = a["id"] == 0xBE || a["id"] == 0xC2;
    EXPECT_EQ(temperature ? a["raw_bytes"][0].get<std::uint64_t>() : a["raw"].get<std::uint64_t>(), p.RawFirst);
    EXPECT_EQ(a["status"] == "FAIL", p.FailedNow);
  }
  // The table keeps the catalogue's rows; 0xBE (airflow temperature) is listed as unknown.
  for (const auto& a : smart["Attributes"]) {
    if (a["id"] == 0xBE) {
      EXPECT_EQ(a["known"], false);
    }
  }

  // The verdict.
  const std::string health = Field(peer, "SMART overall-health self-assessment test result");
  EXPECT_EQ(smart["Verdict"], health == "PASSED" ? "GOOD" : "BAD") << health;
  EXPECT_EQ(smart["StatusCheck"], health == "PASSED" ? 0 : 1);

  // --no-wake: a disk that went to standby is left alone. Where the emulated disk ignores
  // the request (it stays active), the drive is read and says so.
  const bool standby = s["POWER"].Text.find("STANDBY mode") != std::string::npos;
  if (standby) {
    EXPECT_EQ(s["NOWAKE"].Status, 3) << s["NOWAKE"].Text;
    EXPECT_EQ(nlohmann::json::parse(s["NOWAKE"].Text)["Woken"], false);
    EXPECT_EQ(s["NOWAKEINFO"].Status, 3);
    EXPECT_EQ(s["NOWAKEINFO"].Text, "drive is in standby; not woken\n");
  } else {
    EXPECT_NE(s["POWER"].Text.find("ACTIVE or IDLE"), std::string::npos) << s["POWER"].Text;
    EXPECT_EQ(s["NOWAKE"].Status, 0) << s["NOWAKE-ERR"].Text;
    const auto awake = nlohmann::json::parse(s["NOWAKE"].Text);
    EXPECT_TRUE(awake["PowerMode"] == "active" || awake["PowerMode"] == "idle") << awake["PowerMode"];
    EXPECT_EQ(awake["Verdict"], smart["Verdict"]);
    EXPECT_EQ(s["NOWAKEINFO"].Status, 0);
  }
}

TEST_F(QemuAtaViews, AUsbStickWithoutAtaPassThroughIsNone) {
  auto options = Options();
  options.ExtraArgs = {"--usb"};
  const auto run = testsupport::RunInQemuGuest(options, R"(
echo "@@SMART"; drvprobe-cli smart --drive 0 --json 2>/tmp/err; echo "@@RC $?"
echo "@@ERR"; cat /tmp/err; echo "@@RC 0"
echo "@@PEER"; smartctl -i /dev/sda; echo "@@RC $?"
)");
  ASSERT_TRUE(run.Finished()) << run.HarnessLog << run.Output;
  auto s = Sections(run.Output);
  EXPECT_NE(s["PEER"].Status, 0) << "the peer cannot read it either: " << s["PEER"].Text;
  EXPECT_EQ(s["SMART"].Status, 2) << run.Output;
  const auto doc = nlohmann::json::parse(s["SMART"].Text);
  EXPECT_EQ(doc["Verdict"], "NONE");
  EXPECT_EQ(doc["Readable"], false);
  EXPECT_NE(doc["Reason"].get<std::string>().find("answers no ATA command"), std::string::npos) << doc.dump();
  EXPECT_NE(s["ERR"].Text.find("does not answer ATA commands"), std::string::npos) << s["ERR"].Text;
  EXPECT_EQ(std::count(s["ERR"].Text.begin(), s["ERR"].Text.end(), '\n'), 1) << s["ERR"].Text;
}

}  // namespace
