#pragma once
// The search filters and the sort of the file search: pure functions over finfo_ records.
//
// The window (TForm3) builds a filter_Value_ from its six filter tabs and hands the record to
// the engine; the '/'-separated settings text is kept only as a compatible way of writing and
// reading those settings (FilterSettingsText / ParseFilterSettings).
//
// Some rules read oddly and are kept on purpose, because they decide which files a user gets
// and none of them loses or alters data:
// - name "ab*cd" is taken as "ab*" (only the part before the first '*' counts);
// - name "*a*" (one character between two stars) and "*" / "**" select nothing;
// - name "*log" wants the match at the end of the base name: "log.txt" and "syslog.txt"
//   pass, "logs" (no dot) and "logxlog.txt" do not;
// - an extension pattern with '*' adds its matches to the selection from all files instead
//   of narrowing what earlier filters chose;
// - the attribute filter keeps files whose letters contain the wanted ones as one run when
//   it runs first, and files whose letters are exactly the wanted ones after another filter;
// - a file selected twice is marked "00," twice.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/finfo.h"

namespace search {

// The items of the size and date comparison drop-downs, by index.
enum CompareOp : std::int16_t {
  CompareEqual = 0,    // "동일[=]"
  CompareAtMost = 1,   // "이하[>]"  value <= first bound
  CompareAtLeast = 2,  // "이상[<]"  value >= first bound
  CompareRange = 3,    // "범위[~]"  first <= value <= second
};
inline constexpr const char* kCompareItems[] = {"동일[=]", "이하[>]", "이상[<]", "범위[~]"};

// The filter settings, in the order the settings text carries them.
struct filter_Value_ {
  std::uint8_t UseName = 0;  // Chk_FileName
  std::uint8_t UseExt = 0;   // Chk_FileExt
  std::uint8_t UseSize = 0;  // Chk_FileSize
  std::uint8_t UseAttr = 0;  // Chk_FileAttr
  std::uint8_t UseDate = 0;  // Chk_FileDate
  std::uint8_t UsePath = 0;  // Chk_FilePath
  std::string NamePattern;   // cbo_FName
  std::string ExtPattern;    // cbo_FKind, items separated by ';' or ','
  std::int16_t SizeOp = 0;   // ComboBox2 index (CompareOp)
  std::string SizeFrom;      // Edit4, bytes; empty = no value (the size filter then passes)
  std::string SizeTo;        // Edit5
  std::uint8_t AttrA = 0, AttrH = 0, AttrR = 0, AttrS = 0, AttrC = 0, AttrE = 0;  // CheckBox7..12
  std::uint8_t AttrX2 = 0, AttrX1 = 0, AttrX3 = 0;  // the hidden boxes; carried, not used
  std::int16_t DateOp = 0;  // ComboBox3 index (CompareOp)
  std::string YearFrom, MonthFrom, DayFrom;  // ComboBox4..6
  std::string YearTo, MonthTo, DayTo;        // ComboBox7..9
  std::string FolderPath;                    // Edit1, a folder without trailing backslash
  friend bool operator==(const filter_Value_&, const filter_Value_&) = default;
};

// The settings text: 28 fields, each followed by "/". Check boxes "1"/"0", drop-downs their
// decimal index, text boxes their text or "0" when empty. A "/" inside a value is written
// "%2F" and a "%" as "%25", so such a value no longer shifts the fields after it; texts
// written without those escapes read as before.
[[nodiscard]] std::string FilterSettingsText(const filter_Value_& settings);
[[nodiscard]] filter_Value_ ParseFilterSettings(std::string_view text);

// The positions in `files` the enabled filters keep, in the order the chain produced them (a
// position can appear twice). Empty when nothing passes or no filter is enabled.
[[nodiscard]] std::vector<std::size_t> SelectFiles(const std::vector<finfo_>& files, const filter_Value_& settings);

// The single filters, each as one step of the chain: `selection` empty means "from all
// files"; the step changes `selection` and returns whether it is not empty afterwards.
[[nodiscard]] bool FilterByName(const std::vector<finfo_>& files, std::string_view pattern,
                                std::vector<std::size_t>& selection);
[[nodiscard]] bool FilterByExt(const std::vector<finfo_>& files, std::string_view pattern,
                               std::vector<std::size_t>& selection);
[[nodiscard]] bool FilterBySize(const std::vector<finfo_>& files, std::int16_t op, std::uint64_t from,
                                std::uint64_t to, std::vector<std::size_t>& selection);
[[nodiscard]] bool FilterByAttr(const std::vector<finfo_>& files, std::string_view wanted,
                                std::vector<std::size_t>& selection);
[[nodiscard]] bool FilterByDate(const std::vector<finfo_>& files, std::int16_t op, std::string_view from,
                                std::string_view to, std::vector<std::size_t>& selection);
[[nodiscard]] bool FilterByFolder(const std::vector<finfo_>& files, std::string_view folder,
                                  std::vector<std::size_t>& selection);

// A size box's text as a 64-bit byte count: empty or not a number gives nullopt.
[[nodiscard]] std::optional<std::uint64_t> SizeBoxValue(std::string_view text);
// The label beside a size box ("%.1f%s": Bytes, KB, MB, GB). An empty box has no value and
// gives an empty label.
[[nodiscard]] std::string SizeLabelText(std::optional<std::uint64_t> bytes);
// The date of a filter bound, "%04d-%02d-%02d" of the three box texts (an empty part is 0).
[[nodiscard]] std::string DateBoundText(std::string_view year, std::string_view month, std::string_view day);

// The years the date drop-downs offer: 1980 to `currentYear`.
[[nodiscard]] std::vector<int> FilterYears(int currentYear);
// This computer's current year in local time.
[[nodiscard]] int CurrentLocalYear();

// Sort keys of SortFiles.
enum SortKey : int { SortByName = 0, SortByExt = 1, SortByDate = 2, SortBySize = 3, SortByAttr = 4, SortByDir = 5 };
// Sorts by one key (text keys compare with a-z taken as A-Z, other bytes by value; Size as a
// number); any other key leaves the list as it is. Afterwards every record's Index is its
// position.
void SortRecords(std::vector<finfo_>& files, int key, bool descending);

}  // namespace search
