// The search filters, the settings text, the sort and the small helpers of the filter tabs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <set>

#include "search/file_serch.h"
#include "search/search_filters.h"

using namespace search;

namespace {

// Builds file records in memory and runs the filters, the sort and the text helpers on them
// without any machine or disk. The filters share a selection, a list of positions in the file
// vector, and return whether it holds anything afterwards. What a filter does can depend on what
// the selection already holds, so some tests start with an empty one and others fill it first.
// TFileSerch chains the filters and turns the final selection into marks on the records, from
// which the selected files are collected.
finfo_ File(const std::string& name, std::uint64_t size = 0, const std::string& attr = "A",
            const std::string& date = "2005-01-31", const std::string& dir = "C:\\") {
  finfo_ f;
  f.Name = name;
  f.Ext = ExtOf(name);
  f.Size = size;
  f.Attr = attr;
  f.Date = date;
  f.Dir = SharedText(dir);
  return f;
}

std::vector<finfo_> Files(const std::vector<std::string>& names) {
  std::vector<finfo_> files;
  for (const auto& n : names) files.push_back(File(n));
  return files;
}

// A multiset keeps repeats, so a file selected twice appears twice and fails the comparison. The
// positions are only valid for the same, unsorted `files` that the filter was given.
std::multiset<std::string> NamesAt(const std::vector<finfo_>& files, const std::vector<std::size_t>& selection) {
  std::multiset<std::string> names;
  for (auto i : selection) names.insert(files[i].Name);
  return names;
}

// `kept` also gives the expected return value: where it is empty, the filter has to report
// failure.
struct PatternCase {
  const char* pattern;
  std::vector<std::string> files;
  std::multiset<std::string> kept;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PatternCase; without it a failing case is printed as raw bytes.
void PrintTo(const PatternCase& c, std::ostream* os) { *os << "pattern \"" << c.pattern << "\""; }

class NameFilter : public ::testing::TestWithParam<PatternCase> {};
TEST_P(NameFilter, KeepsWhatTheRulesSay) {
  const auto& c = GetParam();
  const auto files = Files(c.files);
  std::vector<std::size_t> selection;
  // The selection starts empty, so each pattern is tested as the first filter of a chain.
  EXPECT_EQ(FilterByName(files, c.pattern, selection), !c.kept.empty());
  EXPECT_EQ(NamesAt(files, selection), c.kept) << c.pattern;
}
// Names are compared without case and without the part after the last dot: readme.txt.bak has the
// base name readme.txt, so the pattern readme.txt keeps it and not readme.txt itself. For *log,
// logxlog.txt is not kept although it ends in log, as log also stands at its start. In xxyz the
// first x starts a match, ? takes the second x, y breaks it where z is wanted, and the scan does
// not go back to the second x. A pattern of stars alone keeps nothing.
INSTANTIATE_TEST_SUITE_P(
    Patterns, NameFilter,
    ::testing::Values(
        PatternCase{"*", {"a.txt", "b", ".hidden"}, {}}, PatternCase{"**", {"a.txt", "b"}, {}},
        PatternCase{"ab*", {"abc.txt", "ABX", "xab.txt", "ab"}, {"abc.txt", "ABX", "ab"}},
        PatternCase{"ab*cd", {"abzz.txt", "abcd", "xabcd"}, {"abzz.txt", "abcd"}},  // the part after '*' is ignored
        PatternCase{"*log", {"syslog.txt", "log.txt", "logs", "logxlog.txt"}, {"syslog.txt", "log.txt"}},
        PatternCase{"*abc*", {"xabcx.txt", "abc", "ab.c"}, {"xabcx.txt", "abc"}},
        PatternCase{"*a*", {"a.txt", "bab"}, {}},
        PatternCase{"*.exe", {"setup.exe"}, {}},  // the leading-star rule wants the match inside the base name
        PatternCase{"readme", {"README.TXT", "readme", "readme.txt.bak", "readme2.txt"}, {"README.TXT", "readme"}},
        PatternCase{"readme.txt", {"readme.txt", "readme.txt.bak"}, {"readme.txt.bak"}},
        PatternCase{"a?c", {"abc.txt", "abc", "abcd.txt", "abc.tar.gz"}, {"abc.txt"}},
        PatternCase{"ab?*", {"abx.txt", "abxy.z", "ab.txt", "abx"}, {"abx.txt", "abxy.z"}},
        // the counting scan does not retry the character that broke a match
        PatternCase{"*x?z*", {"axyz.txt", "x1z", "xxyz.txt"}, {"axyz.txt", "x1z"}}));

class ExtFilter : public ::testing::TestWithParam<PatternCase> {};
TEST_P(ExtFilter, KeepsWhatTheRulesSay) {
  const auto& c = GetParam();
  const auto files = Files(c.files);
  std::vector<std::size_t> selection;
  EXPECT_EQ(FilterByExt(files, c.pattern, selection), !c.kept.empty());
  EXPECT_EQ(NamesAt(files, selection), c.kept) << c.pattern;
}
// Semicolon, comma and space separate the items, and quotes keep a space inside one. An empty
// item, as after the semicolon in "txt;" or between two commas, stands for files without an
// extension, and "e." counts as one of them. Plain items need the whole extension, so doc does not
// keep docx. For *x? the extension must end one character after the x: txt does, xls has two. t?*
// also keeps b.t, while the name pattern ab?* does not keep ab.txt.
INSTANTIATE_TEST_SUITE_P(
    Patterns, ExtFilter,
    ::testing::Values(PatternCase{"txt;doc", {"a.TXT", "b.doc", "c.docx", "d"}, {"a.TXT", "b.doc"}},
                      PatternCase{"txt;", {"a.txt", "d", "e.", "f.doc"}, {"a.txt", "d", "e."}},
                      PatternCase{"txt,,doc", {"a.txt", "d", "f.doc"}, {"a.txt", "d", "f.doc"}},
                      PatternCase{"\"t t\" doc", {"a.t t", "f.doc", "g.t"}, {"a.t t", "f.doc"}},
                      PatternCase{"", {"a.txt"}, {}},
                      PatternCase{"t*", {"a.txt", "b.tmp", "c.doc", "d"}, {"a.txt", "b.tmp"}},
                      PatternCase{"*x?", {"a.txt", "b.xls"}, {"a.txt"}},
                      PatternCase{"t?*", {"a.txt", "b.t", "c.xt", "d"}, {"a.txt", "b.t"}},
                      PatternCase{"*abc*", {"a.zabcz", "b.abd"}, {"a.zabcz"}}));

TEST(SizeFilter, ComparesFull64BitSizes) {
  const std::vector<finfo_> files{File("zero", 0), File("hundred", 100), File("four", 4294967296ull),
                                  File("five", 5000000000ull)};
  struct Case {
    std::int16_t op;
    std::uint64_t from, to;
    std::multiset<std::string> kept;
  };
  // `to` matters for CompareRange alone: at least 4294967296 with `to` 0 still keeps both large
  // files. Both ends of a range are included, so 100 to 100 keeps the file of 100 bytes. The
  // unknown operation 7 selects nothing and returns false. The 4294967296 cases fail if a size is
  // cut to 32 bits, where it would become 0.
  const Case cases[] = {
      {CompareEqual, 100, 0, {"hundred"}},
      {CompareEqual, 4294967296ull, 0, {"four"}},  // not the file of size 0
      {CompareAtMost, 100, 0, {"zero", "hundred"}},
      {CompareAtLeast, 4294967296ull, 0, {"four", "five"}},
      {CompareRange, 100, 100, {"hundred"}},
      {CompareRange, 101, 4294967296ull, {"four"}},
      {7, 0, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::size_t> selection;
    EXPECT_EQ(FilterBySize(files, c.op, c.from, c.to, selection), !c.kept.empty());
    EXPECT_EQ(NamesAt(files, selection), c.kept) << c.op << " " << c.from;
  }
}

TEST(AttrFilter, ContainsWhenFirstExactlyAfterAnother) {
  const std::vector<finfo_> files{File("a", 0, "A"), File("ar", 0, "AR"), File("ars", 0, "ARS"), File("ahr", 0, "AHR"),
                                  File("h", 0, "H")};
  std::vector<std::size_t> selection;
  EXPECT_TRUE(FilterByAttr(files, "A", selection));
  EXPECT_EQ(NamesAt(files, selection), (std::multiset<std::string>{"a", "ar", "ars", "ahr"}));
  selection.clear();
  // As the first filter the wanted letters must stand side by side in the record's text: AHR holds
  // both A and R, but with H between them.
  EXPECT_TRUE(FilterByAttr(files, "AR", selection));
  EXPECT_EQ(NamesAt(files, selection), (std::multiset<std::string>{"ar", "ars"}));
  selection.clear();
  EXPECT_FALSE(FilterByAttr(files, "", selection)) << "nothing wanted as the first filter fails";

  // The filter sees a selection that is not empty and takes it as the result of an earlier filter,
  // so it narrows these three and does not look at the other files.
  selection = {0, 1, 2};
  EXPECT_TRUE(FilterByAttr(files, "A", selection));
  EXPECT_EQ(NamesAt(files, selection), (std::multiset<std::string>{"a"})) << "after another filter: exactly A";
  selection = {1, 4};
  EXPECT_TRUE(FilterByAttr(files, "", selection));
  EXPECT_EQ(selection.size(), 2u) << "nothing wanted after another filter passes unchanged";
}

TEST(DateAndFolderFilters, CompareTexts) {
  const std::vector<finfo_> files{File("old", 0, "A", "2005-01-30", "C:\\a\\"), File("day", 0, "A", "2005-01-31", "C:\\A\\"),
                                  File("new", 0, "A", "2006-12-31", "C:\\a\\b\\")};
  // The month is padded to two digits because dates are compared as text; without the zero,
  // 2005-1-31 would not equal the record's 2005-01-31.
  const std::string day = DateBoundText("2005", "1", "31");
  EXPECT_EQ(day, "2005-01-31");
  // Empty boxes become zeros, which sort before every real date.
  EXPECT_EQ(DateBoundText("", "", ""), "0000-00-00");
  struct Case {
    std::int16_t op;
    std::string from, to;
    std::multiset<std::string> kept;
  };
  // Both bounds belong to the range: the file dated 2006-12-31 is kept by the upper bound of the
  // same day.
  for (const auto& c : {Case{CompareEqual, day, "", {"day"}}, Case{CompareAtMost, day, "", {"old", "day"}},
                        Case{CompareAtLeast, day, "", {"day", "new"}},
                        Case{CompareRange, day, DateBoundText("2006", "12", "31"), {"day", "new"}}}) {
    std::vector<std::size_t> selection;
    EXPECT_EQ(FilterByDate(files, c.op, c.from, c.to, selection), !c.kept.empty());
    EXPECT_EQ(NamesAt(files, selection), c.kept);
  }
  std::vector<std::size_t> selection;
  EXPECT_TRUE(FilterByFolder(files, "c:\\a", selection));
  EXPECT_EQ(NamesAt(files, selection), (std::multiset<std::string>{"old", "day"})) << "not the subfolder's files";
  selection.clear();
  EXPECT_FALSE(FilterByFolder(files, "", selection));
  selection = {2};
  // An empty folder text fails as the first filter but leaves an existing selection as it is, the
  // same rule as for empty attributes.
  EXPECT_TRUE(FilterByFolder(files, "", selection));
  EXPECT_EQ(selection.size(), 1u);
}

TEST(FilterChain, RunsInOrderAndMarksEverySelection) {
  TFileSerch engine;
  engine.AllFiles = {File("abc.txt", 10), File("zz.tmp", 20), File("abd.doc", 30)};
  filter_Value_ f;
  f.UseName = 1;
  f.NamePattern = "ab*";
  f.UseExt = 1;
  f.ExtPattern = "t*";  // a wildcard adds to the selection instead of narrowing it
  engine.ApplyFilters(f);
  // ab* selects records 0 and 2, then t* adds 0 and 1. Each entry of the selection appends one
  // "00," to its record, so record 0 gets two.
  EXPECT_EQ(engine.AllFiles[0].Tag, "00,00,") << "selected by both filters, marked twice";
  EXPECT_EQ(engine.AllFiles[1].Tag, "00,");
  EXPECT_EQ(engine.AllFiles[2].Tag, "00,");
  engine.FillSelectedFiles();
  // The double mark does not copy the first file twice: three marked records give three selected
  // files.
  EXPECT_EQ(engine.SelectedFiles.size(), 3u);

  // The name filter stays on, so the size filter narrows its two files, of 10 and 30 bytes, and
  // none reaches 999.
  f.UseExt = 0;
  f.UseSize = 1;
  f.SizeOp = CompareAtLeast;
  f.SizeFrom = "999";
  engine.ApplyFilters(f);
  // The marks of the first run are gone too, so each ApplyFilters call starts by clearing them.
  for (const auto& file : engine.AllFiles) EXPECT_EQ(file.Tag, "") << "an empty selection stops the chain";

  f.SizeFrom = "";  // no value: the size filter passes without running
  engine.ApplyFilters(f);
  // With the size filter passed over, the name filter alone decides, and its one mark replaces the
  // two of the first run.
  EXPECT_EQ(engine.AllFiles[0].Tag, "00,");
  EXPECT_EQ(engine.AllFiles[1].Tag, "");

  f.SizeFrom = "12x";  // not a number: both bounds 0
  f.SizeOp = CompareAtMost;
  engine.ApplyFilters(f);
  // The bounds become 0, and at most 0 keeps neither the 10 nor the 30 byte file.
  for (const auto& file : engine.AllFiles) EXPECT_EQ(file.Tag, "");

  engine.ApplyFilters(std::nullopt);
  engine.FillSelectedFiles();
  // SelectedFiles still held three records from the earlier call, so this also shows that
  // FillSelectedFiles rebuilds the list and does not add to it.
  EXPECT_TRUE(engine.SelectedFiles.empty()) << "without settings no file is marked";
}

TEST(SettingsText, RoundTripsAndReadsTheOldForm) {
  filter_Value_ f;
  f.UseName = 1;
  f.UsePath = 1;
  // The slash separates the fields, so it has to be escaped inside a value. The percent sign needs
  // it as well, or the literal %2F here would be read back as a slash.
  f.NamePattern = "a/b%2Fc";
  f.ExtPattern = "txt;doc";
  f.SizeOp = CompareRange;
  f.SizeFrom = "5000000000";
  f.SizeTo = "6000000000";
  f.AttrH = 1;
  f.AttrX3 = 1;
  f.DateOp = CompareAtLeast;
  f.YearFrom = "2005";
  f.MonthFrom = "1";
  f.DayFrom = "31";
  f.FolderPath = "C:\\x/y";
  const std::string text = FilterSettingsText(f);
  EXPECT_EQ(ParseFilterSettings(text), f) << text;
  // One slash closes each of the 28 fields: six switches, two patterns, three for the size, nine
  // attribute boxes, the date operation, six date parts and the folder. The slashes inside values
  // are escaped and do not add to the count.
  EXPECT_EQ(std::count(text.begin(), text.end(), '/'), 28);

  // As the window always wrote it: no escapes, empty boxes as "0".
  const filter_Value_ old =
      ParseFilterSettings("1/0/1/0/1/0/ab*/0/3/100/200/1/0/1/0/0/0/0/0/0/0/2005/1/31/2006/12/31/C:\\WINDOWS/");
  EXPECT_EQ(old.UseName, 1);
  EXPECT_EQ(old.UseSize, 1);
  EXPECT_EQ(old.UseDate, 1);
  EXPECT_EQ(old.NamePattern, "ab*");
  EXPECT_EQ(old.SizeOp, 3);
  EXPECT_EQ(old.SizeTo, "200");
  EXPECT_EQ(old.AttrA, 1);
  EXPECT_EQ(old.AttrR, 1);
  EXPECT_EQ(old.DateOp, 0);
  EXPECT_EQ(old.YearFrom, "2005");
  EXPECT_EQ(old.DayTo, "31");
  EXPECT_EQ(old.FolderPath, "C:\\WINDOWS");
  EXPECT_EQ(ParseFilterSettings("1/").UseName, 1) << "a short text leaves the rest empty";
  // The size operation is the ninth field, here zz. It becomes -1 and not 0, because 0 is a valid
  // choice.
  EXPECT_EQ(ParseFilterSettings("0/0/0/0/0/0/x/y/zz/").SizeOp, -1) << "an index that is no number selects nothing";
}

TEST(SizeLabel, ShowsTheBoxValue) {
  // Units are powers of 1024 and the number is rounded to one decimal: 2000000 / 1048576 is 1.907,
  // shown as 1.9MB.
  const std::pair<std::optional<std::uint64_t>, const char*> cases[] = {
      {std::nullopt, ""},          {0, "0.0Bytes"},         {500, "500.0Bytes"},   {1024, "1.0"},
      {2048, "2.0KB"},             {1024000, "1000.0"},     {2000000, "1.9MB"},    {5368709120ull, "5.0GB"},
      {999999999999ull, "931.3GB"},
  };
  for (const auto& [value, label] : cases) EXPECT_EQ(SizeLabelText(value), label);
  EXPECT_EQ(SizeBoxValue(""), std::nullopt);
  // A text that is only partly a number gives no value at all, not the 12 at its start.
  EXPECT_EQ(SizeBoxValue("12a"), std::nullopt);
  EXPECT_EQ(SizeBoxValue("5000000000"), 5000000000ull);
}

TEST(FilterYears, RunToTheCurrentYear) {
  const auto years = FilterYears(2031);
  // Both ends count: 2031 - 1980 + 1 = 52.
  ASSERT_EQ(years.size(), 52u);
  EXPECT_EQ(years.front(), 1980);
  EXPECT_EQ(years.back(), 2031);
  // The result depends on the clock of the test machine, so only a lower bound can be checked.
  EXPECT_GE(FilterYears(CurrentLocalYear()).back(), 2024);
}

TEST(SortFiles, ByEveryKey) {
  std::vector<finfo_> files{File("b.TXT", 10, "AH", "2005-01-02", "C:\\b\\"), File("A.doc", 9, "A", "2006-01-01", "C:\\a\\"),
                            File("c", 5000000000ull, "AR", "2004-05-05", "C:\\c\\")};
  // Captures the vector by reference, so each call shows the order at that moment.
  auto names = [&] {
    std::string out;
    for (const auto& f : files) out += f.Name + "|";
    return out;
  };
  const std::pair<int, const char*> cases[] = {
      {SortByName, "A.doc|b.TXT|c|"}, {SortByExt, "c|A.doc|b.TXT|"},  {SortByDate, "c|b.TXT|A.doc|"},
      {SortBySize, "A.doc|b.TXT|c|"}, {SortByAttr, "A.doc|b.TXT|c|"}, {SortByDir, "A.doc|b.TXT|c|"},
  };
  // The same vector is sorted again and again, so each key starts from the order the one before it
  // left.
  for (const auto& [key, order] : cases) {
    SortRecords(files, key, false);
    EXPECT_EQ(names(), order) << key;
    // Index has to follow every sort, since it gives the record's position in the list.
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(files[i].Index, i);
  }
  SortRecords(files, SortBySize, true);
  EXPECT_EQ(names(), "c|b.TXT|A.doc|");
  // The list is still in descending size order here, so any sort by another rule would show.
  SortRecords(files, 6, false);
  EXPECT_EQ(names(), "c|b.TXT|A.doc|") << "an unknown key leaves the list";
}

// The date a user filters by is the one the file manager shows: the local calendar date.
TEST(RecordDates, AreLocalCalendarDates) {
  const char* saved = std::getenv("TZ");
  // The text is copied because setenv may invalidate the pointer from getenv; after this, `saved`
  // only tells whether TZ was set at all.
  const std::string restore = saved ? saved : "";
  const std::int64_t lateUtc = 1107099000;   // 2005-01-30 15:30 UTC
  const std::int64_t earlyUtc = 1107140400;  // 2005-01-31 03:00 UTC
  ::setenv("TZ", "KST-9", 1);
  ::tzset();
  // In a POSIX TZ text, offsets east of Greenwich are negative, so KST-9 is nine hours ahead:
  // 15:30 UTC becomes 00:30 of the next day.
  EXPECT_EQ(LocalDateText(lateUtc), "2005-01-31") << "already the next day in Seoul";
  EXPECT_EQ(LocalDateText(earlyUtc), "2005-01-31");
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(LocalDateText(lateUtc), "2005-01-30");
  // EST5 is five hours behind, so 03:00 UTC is 22:00 of the day before.
  EXPECT_EQ(LocalDateText(earlyUtc), "2005-01-30") << "still the evening before in New York";
  // TZ belongs to the whole process, so later tests would see the change. An unset TZ is removed
  // again and not set to empty, since an empty value means UTC and not the system's zone. The
  // checks above use EXPECT, so a failure still reaches this point.
  if (saved) ::setenv("TZ", restore.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

TEST(RecordParts, ExtAndAttributes) {
  // Only the part after the last dot counts, in upper case; the sort and the extension filter work
  // on this form.
  EXPECT_EQ(ExtOf("a.tar.gz"), "GZ");
  EXPECT_EQ(ExtOf("noext"), "");
  EXPECT_EQ(ExtOf("dot."), "");
  // The bits are given out of order on purpose of the check: the letters come out as A, H, R, S,
  // C, E, with 0x800 for compressed and 0x4000 for encrypted.
  EXPECT_EQ(AttrLetters(0x20 | 0x2 | 0x1 | 0x4 | 0x800 | 0x4000), "AHRSCE");
  // The directory bit has no letter.
  EXPECT_EQ(AttrLetters(0x10), "");
  finfo_ f = File("big", 4294967296ull);
  EXPECT_EQ(SizeText(f), "4294967296");
}

}  // namespace
