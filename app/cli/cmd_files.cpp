// drvprobe-cli files --volume X [--folder P] [filters] [--sort KEY [--descending]]
//                    [--scan | --on-sectors S1,S2,...]
// Lists the files of a volume (or of one folder and its subfolders) with the file search
// engine, one line per file: date, attribute letters, size in bytes, path. With filters only
// the files they keep are listed; with --scan those files are read for bad sectors, and with
// --on-sectors the files lying on the given disk sectors are named.
#include <cctype>
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/cli/command.h"
#include "app/cli/files_scan.h"
#include "app/cli/json_out.h"
#include "app/cli/text_out.h"
#include "search/file_serch.h"

namespace cli {
namespace {

// Starts the messages Run writes to stderr.
const std::string kPrefix = "drvprobe-cli files";
// Some entry could not be examined: the answer stands, but it is not the whole volume's.
constexpr int kExitIncomplete = 4;

// Written by hand, so a change to the options read in FiltersOf and Run, to the keys in SortKeyOf
// or to the exit statuses has to be repeated here.
const char* const kHelp =
    "usage: drvprobe-cli files --volume X [--folder P] [filters] [--sort KEY [--descending]]\n"
    "                          [--scan | --on-sectors S1,S2,...] [--json]\n"
    "\n"
    "Lists the files of volume X, or of folder P on it and its subfolders (P as \"dir\\sub\",\n"
    "\"\\dir\\sub\" or \"X:\\dir\\sub\"). Symbolic links are not followed. One line per file:\n"
    "date (YYYY-MM-DD, local time), attribute letters, size in bytes, path.\n"
    "\n"
    "Filters (any of them lists only the files they all keep):\n"
    "  --name PATTERN        name pattern with * and ? (\"report*\", \"*log\", \"*abc*\", \"readme\")\n"
    "                        (the name part only: for extensions use --ext)\n"
    "  --ext LIST            extensions \"txt;doc\" (an empty item means none), or a pattern \"t*\"\n"
    "  --size-op OP          = | <= | >= | range  (default =)\n"
    "  --size-from N         size in bytes (with range: the lower bound)\n"
    "  --size-to N           upper bound in bytes for range\n"
    "  --attr LETTERS        wanted attributes from A H R S C E (archive, hidden, read-only,\n"
    "                        system, compressed, encrypted)\n"
    "  --date-op OP          = | <= | >= | range  (default =)\n"
    "  --date-from Y-M-D     last-write date (local calendar date)\n"
    "  --date-to Y-M-D       upper date for range\n"
    "  --in-folder P         only files directly in folder P (not in its subfolders)\n"
    "  --filter-text TEXT    the filter settings as the window's settings text\n"
    "\n"
    "  --sort KEY            name | ext | date | size | attr | dir (default: ext)\n"
    "  --descending          reverse the sort\n"
    "  --scan                read the listed files for bad sectors (exit 1 when one has any)\n"
    "  --on-sectors LIST     name the listed files lying on these disk sectors (LBAs)\n"
    "\n"
    "Listing needs no administrator rights; --scan and --on-sectors ask for them.\n"
    "Only folders and regular files are listed (no pipes, sockets or devices). An entry that\n"
    "cannot be examined (its inode or its folder cannot be read) is listed as \"UNREADABLE\"\n"
    "with its error and counted; the listing is then incomplete.\n"
    "\n"
    "Exit status: 0 done, 1 a file has a bad sector (--scan), 2 an error, 4 incomplete: an\n"
    "entry could not be examined (a bad sector outranks it: 1).\n";

// Accepts "c" or "c:" and returns 'C'. Upper case matters to the callers: Run subtracts 'A' from
// it to find the volume's bit, and FolderOf compares it with an upper-cased letter.
char VolumeLetter(const std::string& text) {
  std::string letter = text;
  if (letter.size() == 2 && letter[1] == ':') letter.pop_back();
  // The cast is needed because isalpha is undefined for a negative char, which a byte of a
  // non-ASCII letter can be.
  if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0])))
    throw UsageError("--volume takes a drive letter (C or C:), not \"" + text + "\"");
  return static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
}

// A folder of the volume as the engine's "X:\dir\sub" (no trailing backslash; the root is "X:").
std::string FolderOf(char letter, std::string folder, const std::string& option) {
  // Slashes are turned first, so the trimming below has one separator to look for. With letter C,
  // "c:/a/b/" becomes "c:\a\b\", loses its drive to give "\a\b\", is trimmed to "a\b" and comes
  // back as "C:\a\b". A lone "\" trims to nothing and gives "C:".
  for (char& c : folder)
    if (c == '/') c = '\\';
  if (folder.size() >= 2 && folder[1] == ':') {
    // The option's name is passed in because --folder and --in-folder share this function and the
    // message has to name the right one.
    if (std::toupper(static_cast<unsigned char>(folder[0])) != letter)
      throw UsageError(option + " \"" + folder + "\" is not on volume " + std::string(1, letter));
    folder.erase(0, 2);
  }
  while (!folder.empty() && folder.front() == '\\') folder.erase(0, 1);
  while (!folder.empty() && folder.back() == '\\') folder.pop_back();
  std::string path = std::string(1, letter) + ":";
  if (!folder.empty()) path += "\\" + folder;
  return path;
}

// The words "eq", "le" and "ge" need no quoting in a shell, where < and > would redirect. The
// match is exact, so "LE" is rejected.
std::int16_t CompareOpOf(const std::string& text, const std::string& option) {
  static const std::pair<const char*, search::CompareOp> kOps[] = {
      {"=", search::CompareEqual},       {"eq", search::CompareEqual},    {"<=", search::CompareAtMost},
      {"le", search::CompareAtMost},     {">=", search::CompareAtLeast},  {"ge", search::CompareAtLeast},
      {"range", search::CompareRange},   {"~", search::CompareRange},
  };
  for (const auto& [name, op] : kOps)
    if (text == name) return op;
  throw UsageError(option + " takes =, <=, >= or range, not \"" + text + "\"");
}

// The number is parsed only to validate it; the text itself is returned, because the filter record
// holds its bounds as strings.
std::string SizeBound(const std::string& text, const std::string& option) {
  if (!search::SizeBoxValue(text)) throw UsageError(option + " takes a number of bytes, not \"" + text + "\"");
  return text;
}

// "2005-01-31" into the three parts of a date bound.
void DateBound(const std::string& text, const std::string& option, std::string& year, std::string& month,
               std::string& day) {
  unsigned y = 0, m = 0, d = 0;
  char tail = 0;
  // The extra %c catches trailing text: "2005-01-31" converts three items and passes,
  // "2005-01-31x" converts four and "2005-01" two, and both are rejected.
  if (std::sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &m, &d, &tail) != 3 || m < 1 || m > 12 || d < 1 || d > 31)
    throw UsageError(option + " takes a date YYYY-MM-DD, not \"" + text + "\"");
  // Going through numbers drops leading zeros, so "2005-01-31" is stored as "2005", "1" and "31".
  year = std::to_string(y);
  month = std::to_string(m);
  day = std::to_string(d);
}

// The position in the table is the sort key handed to SortFiles, so "name" is 0 and "dir" is 5.
// The order must agree with the engine's own key numbers, and the 6 in the loop with the table's
// length.
int SortKeyOf(const std::string& text) {
  static const char* const kKeys[] = {"name", "ext", "date", "size", "attr", "dir"};
  for (int k = 0; k < 6; ++k)
    if (text == kKeys[k]) return k;
  throw UsageError("--sort takes name, ext, date, size, attr or dir, not \"" + text + "\"");
}

std::vector<std::uint64_t> SectorList(const std::string& text) {
  std::vector<std::uint64_t> sectors;
  std::size_t start = 0;
  // The test is <= so that the empty item after a trailing comma is still examined instead of
  // being dropped unseen. For "10,20" the first pass takes "10" and moves start to 3; the second
  // finds no comma, takes "20" and ends.
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const auto value = search::SizeBoxValue(item);
    // The second test narrows what SizeBoxValue may accept to plain digits, so signs, blanks and
    // separators are refused.
    if (!value || item.find_first_not_of("0123456789") != std::string::npos)
      throw UsageError("--on-sectors takes sector numbers separated by commas, not \"" + text + "\"");
    sectors.push_back(*value);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return sectors;
}

// The filter options into the record the window would build; nullopt when none was given.
std::optional<search::filter_Value_> FiltersOf(ArgReader& args, char letter) {
  // Holds the settings as they are gathered; any records whether an option switched a filter on,
  // which decides between this record and nullopt at the end.
  search::filter_Value_ f;
  bool any = false;
  std::string text;
  // Read first, so the single options that follow override the same fields of the settings text.
  if (args.Value("--filter-text", text)) {
    f = search::ParseFilterSettings(text);
    any = true;
  }
  // Reads one option straight into its field and switches its filter on; when the option is
  // absent, both the field and the switch keep what --filter-text gave them.
  auto take = [&](const char* option, std::uint8_t& use, std::string& value) {
    if (!args.Value(option, value)) return false;
    use = 1;
    any = true;
    return true;
  };
  (void)take("--name", f.UseName, f.NamePattern);
  (void)take("--ext", f.UseExt, f.ExtPattern);
  if (take("--size-from", f.UseSize, f.SizeFrom)) (void)SizeBound(f.SizeFrom, "--size-from");
  // The upper bound and the operator only refine the size filter. What switches it on is
  // --size-from, or the settings text.
  if (args.Value("--size-to", text)) f.SizeTo = SizeBound(text, "--size-to");
  if (args.Value("--size-op", text)) f.SizeOp = CompareOpOf(text, "--size-op");
  // Tested only after the size options and the settings text are in, because the range operator
  // and its upper bound may come from different ones.
  if (f.UseSize && f.SizeOp == search::CompareRange && f.SizeTo.empty())
    throw UsageError("--size-op range needs --size-to");
  if (args.Value("--attr", text)) {
    f.UseAttr = 1;
    any = true;
    // Each letter points at its flag inside f, so setting the flag through the pointer changes the
    // record directly. "rh" sets AttrR and AttrH; upper-casing makes the case of the input
    // irrelevant.
    const std::pair<char, std::uint8_t*> letters[] = {{'A', &f.AttrA}, {'H', &f.AttrH}, {'R', &f.AttrR},
                                                      {'S', &f.AttrS}, {'C', &f.AttrC}, {'E', &f.AttrE}};
    for (char c : text) {
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      bool known = false;
      for (const auto& [l, flag] : letters)
        if (l == upper) *flag = 1, known = true;
      if (!known) throw UsageError("--attr takes letters of AHRSCE, not \"" + text + "\"");
    }
  }
  // Follows the size filter's pattern: the lower date switches the filter on, while --date-to and
  // --date-op only refine it.
  if (args.Value("--date-from", text)) {
    f.UseDate = 1;
    any = true;
    DateBound(text, "--date-from", f.YearFrom, f.MonthFrom, f.DayFrom);
  }
  if (args.Value("--date-to", text)) DateBound(text, "--date-to", f.YearTo, f.MonthTo, f.DayTo);
  if (args.Value("--date-op", text)) f.DateOp = CompareOpOf(text, "--date-op");
  if (f.UseDate && f.DateOp == search::CompareRange && f.YearTo.empty())
    throw UsageError("--date-op range needs --date-to");
  if (args.Value("--in-folder", text)) {
    f.UsePath = 1;
    any = true;
    f.FolderPath = FolderOf(letter, text, "--in-folder");
  }
  // Nullopt is not the same as an empty record: Run takes it to mean that the whole list is shown
  // and no selection is made.
  if (!any) return std::nullopt;
  return f;
}

Json FileJson(const search::finfo_& f) {
  return Json{{"Index", f.Index}, {"Name", f.Name},          {"Ext", f.Ext},   {"Date", f.Date.str()},
              {"Size", f.Size},   {"Attr", f.Attr.str()},    {"Dir", f.Dir.str()}, {"Path", search::PathOf(f)}};
}

Json UnreadableJson(const search::UnreadableEntry& u) {
  return Json{{"Path", u.Path}, {"Error", u.Error}, {"RestOfFolder", u.RestOfFolder}};
}

// One member of the document's top level, as JsonText lays it out.
std::string MemberText(const char* name, const Json& value) {
  // Takes two characters off each end. For Folders = 3 the laid-out object has 18 characters, and
  // the 14 in the middle, "Folders": 3 with its two-space indent, are kept. This relies on
  // JsonText ending with the closing brace and no newline after it.
  std::string text = JsonText(Json{{name, value}});
  // "{\n \"name\": value\n}" without its braces
  return text.substr(2, text.size() - 4);
}

// The listing document written as it is made: a volume of many files never stands in
// memory twice (once listed, once as a document).
void StreamListing(std::FILE* out, const Json& head, const std::vector<search::finfo_>& listed,
                   const std::vector<search::UnreadableEntry>& unreadable) {
  std::string text = "{\n";
  // A comma can follow each head member without a check, because "Files" always comes next.
  for (const auto& [name, value] : head.items()) text += MemberText(name.c_str(), value) + ",\n";
  text += "  \"Files\": [";
  bool first = true;
  for (const auto& f : listed) {
    text += first ? "\n    " : ",\n    ";
    first = false;
    std::string item = JsonText(FileJson(f));
    // Moves the lines after an item's first four columns in, to sit inside the array. The search
    // resumes at + 5, just past the inserted newline and four spaces; resuming at the same place
    // would find that newline again and never end.
    for (std::size_t at = item.find('\n'); at != std::string::npos; at = item.find('\n', at + 5)) item.replace(at, 1, "\n    ");
    text += item;
    // Written out whenever more than 65536 bytes have gathered, which bounds the memory used and
    // avoids a write for each file.
    if (text.size() > (1u << 16)) {
      std::fwrite(text.data(), 1, text.size(), out);
      text.clear();
    }
  }
  // With no files the bracket closes on the same line, giving "Files": [].
  text += listed.empty() ? "]" : "\n  ]";
  Json list = Json::array();
  for (const auto& u : unreadable) list.push_back(UnreadableJson(u));
  text += ",\n" + MemberText("Unreadable", list) + "\n}\n";
  std::fwrite(text.data(), 1, text.size(), out);
}

// Uses the column widths of the file lines in Run (10, 6 and 15) with attributes and size left
// blank, so the paths line up. A "*" after the path marks an entry that stands for the rest of its
// folder.
void PrintUnreadable(std::FILE* out, const std::vector<search::UnreadableEntry>& unreadable) {
  for (const auto& u : unreadable)
    std::fprintf(out, "%-10s %-6s %15s %s%s (error %u)\n", "UNREADABLE", "", "", u.Path.c_str(),
                 u.RestOfFolder ? "*" : "", u.Error);
}

// Works in stages: all options are read and checked, the volume is confirmed, the engine searches,
// filters and sorts, and then the list is either printed or handed to a sector scan. Usage errors
// therefore surface before a possibly long search.
int Run(Context& ctx) {
  ArgReader args(ctx.args);
  // Asked first, so that help works without the otherwise required --volume.
  if (args.Flag("--help") || args.Flag("-h")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  std::string volumeText, folderText, sortText, sectorsText;
  if (!args.Value("--volume", volumeText)) throw UsageError("files needs --volume X");
  const char letter = VolumeLetter(volumeText);
  const bool hasFolder = args.Value("--folder", folderText);
  const std::optional<search::filter_Value_> filters = FiltersOf(args, letter);
  const bool sorted = args.Value("--sort", sortText);
  const int sortKey = sorted ? SortKeyOf(sortText) : search::SortByExt;
  const bool descending = args.Flag("--descending");
  const bool scan = args.Flag("--scan");
  const bool onSectors = args.Value("--on-sectors", sectorsText);
  args.RejectUnknown();
  if (scan && onSectors) throw UsageError("--scan and --on-sectors do not go together");
  const std::vector<std::uint64_t> sectors = onSectors ? SectorList(sectorsText) : std::vector<std::uint64_t>{};

  // Bit 0 stands for A, so volume C is tested with 1 << 2, that is 4.
  if ((ctx.machine.GetLogicalDrives() & (1u << (letter - 'A'))) == 0) {
    std::fprintf(stderr, "%s: there is no volume %c:\n", kPrefix.c_str(), letter);
    return 2;
  }
  // The search start ends in a backslash, which FolderOf leaves off: "dir" on C gives "C:\dir\",
  // and no folder gives "C:\".
  const std::string start = (hasFolder ? FolderOf(letter, folderText, "--folder") : std::string(1, letter) + ":") + "\\";

  search::TFileSerch engine;
  engine.Filters = filters;
  search::NoSearchObserver quiet;
  const search::SearchOutcome outcome = engine.SearchFiles(ctx.machine, start, "*.*", true, quiet);
  if (outcome == search::SearchOutcome::StartNotListed) {
    // Read before anything is printed, since a last-error value stands only until a later call
    // sets another.
    const std::uint32_t error = platform::GetLastError();
    std::fprintf(stderr, "%s: %s cannot be listed (error %u)\n", kPrefix.c_str(), Printable(start).c_str(), error);
    return 2;
  }
  // Has to follow the search, as it selects from the files found there by the filters set on the
  // engine.
  if (filters) engine.FillSelectedFiles();
  // A reference into the engine, not a copy. The choice of list here and in the SortFiles call
  // must follow the same condition, or a list other than the printed one would be sorted.
  std::vector<search::finfo_>& listed = filters ? engine.SelectedFiles : engine.AllFiles;
  // --descending alone reverses the default extension order; with neither option the files stay in
  // the order the engine left them.
  if (sorted || descending) engine.SortFiles(sortKey, descending, filters ? search::FileList::Selected : search::FileList::All);

  const std::size_t unreadable = engine.Unreadable.size();
  // Goes to stderr, so the warning does not mix with a listing or JSON document on stdout.
  if (unreadable > 0)
    std::fprintf(stderr, "%s: %zu entr%s could not be examined: the listing is incomplete\n", kPrefix.c_str(),
                 unreadable, unreadable == 1 ? "y" : "ies");
  if (scan || onSectors) {
    std::vector<search::ScanFile> files;
    files.reserve(listed.size());
    for (const auto& f : listed) files.push_back(search::ScanFileOf(f));
    // Swapping with an empty vector gives the memory back, where clear() would keep the capacity
    // through a long scan. From here on listed is empty too, as it refers to one of these vectors,
    // so files had to be filled first.
    std::vector<search::finfo_>().swap(engine.AllFiles);  // the scan needs only where they are
    std::vector<search::finfo_>().swap(engine.SelectedFiles);
    const int status = scan ? RunFileScan(ctx.machine, letter, files, engine.Unreadable, ctx.json, std::cout, std::cerr)
                            : RunOnSectors(ctx.machine, letter, files, sectors, ctx.json, std::cout, std::cerr);
    // Only a status of 0 is turned into 4; a bad sector or an error keeps its own status.
    return status == 0 && unreadable > 0 ? kExitIncomplete : status;
  }

  if (ctx.json) {
    // FoundFiles counts what the search found and Listed what the filters kept, so the two are
    // equal when no filter is given.
    const Json head{{"Volume", std::string(1, letter)},
                    {"StartDir", start},
                    {"FilterText", engine.FilterText()},
                    {"FoundFiles", engine.AllFiles.size()},
                    {"FoundBytes", engine.FoundBytes},
                    {"Folders", engine.DirList.size()},
                    {"Listed", listed.size()},
                    {"UnreadableCount", unreadable},
                    {"Complete", unreadable == 0}};
    StreamListing(stdout, head, listed, engine.Unreadable);
  } else {
    std::string out;
    for (const auto& f : listed) {
      // The three columns and their blanks take 34 characters, or 39 with a size of 20 digits. The
      // path has no such limit and is therefore appended to the string instead.
      char head[64];
      std::snprintf(head, sizeof head, "%-10s %-6s %15llu ", f.Date.str().c_str(), f.Attr.str().c_str(),
                    static_cast<unsigned long long>(f.Size));
      out += head;
      out += Printable(f.Dir.str() + f.Name);
      out += '\n';
      if (out.size() > (1u << 16)) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    PrintUnreadable(stdout, engine.Unreadable);
  }
  // Output still buffered can fail to be written only now, for instance on a full disk; without
  // this test the command would report success for a cut-off listing.
  if (std::fflush(stdout) != 0) return 2;
  return unreadable > 0 ? kExitIncomplete : 0;
}

// Listing runs with a user's rights; the two options named last are the ones the help text says
// ask for more.
const Registration kFiles("files", "list a volume's files with filters; scan them for bad sectors (--help)", Run,
                          Rights::UserSuffices, {"--scan", "--on-sectors"});

}  // namespace
}  // namespace cli
