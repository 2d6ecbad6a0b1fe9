/*
 * Decides which file records a set of filter settings keeps, turns those settings into one line of
 * text and back, and sorts record lists. SelectFiles runs the enabled filters in a fixed order
 * over one shared list of indexes into the caller's vector and stops at the first that leaves it
 * empty. That stop matters, because the narrowing filters read an empty list as "nothing selected
 * yet" and would start again from all files. The indexes are positions, so they hold only until
 * the vector is sorted or changed.
 */
#include "search/search_filters.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

namespace search {
namespace {

// Works on ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass through and a text keeps its length.
char UpperByte(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = UpperByte(c);
  return out;
}

bool Has(std::string_view text, char c) { return text.find(c) != std::string_view::npos; }

// "Contains" and "begins with" of an empty part never hold: an empty pattern piece selects
// nothing.
bool Contains(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}
bool BeginsWith(std::string_view text, std::string_view part) {
  // substr stops at the end of `text`, so a text shorter than `part` simply compares unequal.
  return !part.empty() && text.substr(0, part.size()) == part;
}

// The part of a name before its last '.', or the whole name when it has no dot.
std::string_view StemOf(std::string_view name) {
  // "a.tar.gz" gives "a.tar", and ".profile" gives an empty stem.
  const auto dot = name.rfind('.');
  return dot == std::string_view::npos ? name : name.substr(0, dot);
}

// Left-to-right scan counting pattern characters matched in a row; a mismatch starts over
// with the next character of `text`.
bool CountingScan(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return false;
  std::size_t count = 0;
  for (char c : text) {
    // `count` stays below the pattern's size here, so the index is in range. With "A?C" in "XABC",
    // X leaves the count at 0, then A, B and C raise it to 3 and the scan succeeds.
    if (c == pattern[count] || pattern[count] == '?') {
      if (++count == pattern.size()) return true;
    } else {
      count = 0;
    }
  }
  return false;
}

// The first `count` characters of `text` match `pattern`'s, '?' matching anything; a position
// past the end of `text` matches only '?'.
bool PrefixMatches(std::string_view text, std::string_view pattern, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const char p = i < pattern.size() ? pattern[i] : '\0';
    if (p == '?') continue;
    // "AB?" over three characters accepts "ABC" and also "AB", since the missing third position
    // meets a '?'; "A" fails at the second.
    if (i >= text.size() || text[i] != p) return false;
  }
  return true;
}

// Adds matches in ascending index order and does not look at what the selection already holds, so
// a file matched by two calls is listed twice.
template <typename Keep>
void AppendFromAll(const std::vector<finfo_>& files, std::vector<std::size_t>& selection, Keep keep) {
  for (std::size_t i = 0; i < files.size(); ++i)
    if (keep(files[i])) selection.push_back(i);
}

// Selects from all files when nothing is selected yet, else narrows the selection.
template <typename Keep>
bool SelectOrNarrow(const std::vector<finfo_>& files, std::vector<std::size_t>& selection, Keep keep) {
  // Returning false when nothing is left is what lets SelectFiles stop before the next filter
  // would take the empty selection for a fresh start.
  if (selection.empty()) {
    AppendFromAll(files, selection, keep);
  } else {
    std::erase_if(selection, [&](std::size_t i) { return !keep(files[i]); });
  }
  return !selection.empty();
}

// Serves sizes as numbers and dates as text. Both ends of a range are included, and a range whose
// first bound is above its second holds for nothing. An unknown operator, such as the -1 that
// IndexOf gives for bad text, selects nothing.
bool CompareHolds(std::int16_t op, auto value, auto first, auto second) {
  switch (op) {
    case CompareEqual: return value == first;
    case CompareAtMost: return value <= first;
    case CompareAtLeast: return value >= first;
    case CompareRange: return first <= value && value <= second;
    default: return false;
  }
}

// Splits a comma list: commas and blanks separate items, "quoted items" may hold either, two
// commas in a row or a trailing comma give an empty item.
std::vector<std::string> SplitCommaList(std::string_view text) {
  // Example: the text DOC, "A B", gives three items: DOC, A B and an empty one for the trailing
  // comma. In the extension filter an empty item matches files without an extension.
  std::vector<std::string> items;
  std::size_t i = 0;
  auto blank = [&](std::size_t k) { return k < text.size() && text[k] >= 1 && static_cast<unsigned char>(text[k]) <= ' '; };
  while (blank(i)) ++i;
  while (i < text.size()) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < text.size()) {
        if (text[i] == '"') {
          // A doubled quote inside a quoted item stands for one quote character; a single one
          // closes the item.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      const std::size_t start = i;
      while (i < text.size() && static_cast<unsigned char>(text[i]) > ' ' && text[i] != ',') ++i;
      item.assign(text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    while (blank(i)) ++i;
    if (i < text.size() && text[i] == ',') {
      if (i + 1 == text.size()) items.emplace_back();
      do ++i;
      while (blank(i));
    }
  }
  return items;
}

// A whole number of a drop-down index; anything else is an index no item has.
std::int16_t IndexOf(std::string_view text) {
  if (text.empty()) return 0;
  int v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be a number that fits 16 bits: "2" gives 2, while "2x" and "70000" give
  // -1, which CompareHolds treats as an operator that never holds. Empty text counts as 0.
  if (ec != std::errc() || ptr != text.data() + text.size() || v < std::numeric_limits<std::int16_t>::min() ||
      v > std::numeric_limits<std::int16_t>::max())
    return -1;
  return static_cast<std::int16_t>(v);
}

int NumberOrZero(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  int v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // Digits at the front are enough: "12abc" gives 12. Text without leading digits, or a number too
  // large for int, gives 0.
  return ec == std::errc() ? v : 0;
}

std::string Escape(std::string_view value) {
  std::string out;
  for (char c : value) {
    // The percent sign is escaped too, so that a typed "%2F" is stored as "%252F" and comes back
    // as typed instead of turning into a slash.
    if (c == '%') out += "%25";
    else if (c == '/') out += "%2F";
    else out += c;
  }
  return out;
}

std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    // One pass, and decoded characters are not looked at again: "%252F" becomes "%2F" and stays
    // so. A percent sign that starts neither code is kept as it is.
    if (field[i] == '%' && i + 2 < field.size()) {
      const std::string code = Upper(field.substr(i + 1, 2));
      if (code == "2F") {
        out += '/';
        i += 2;
        continue;
      }
      if (code == "25") {
        out += '%';
        i += 2;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

}  // namespace

// Writes 28 fields, each closed by a slash. They have no names, so their order is the format:
// ParseFilterSettings must read them in exactly this order, and a change here needs the same
// change there.
std::string FilterSettingsText(const filter_Value_& s) {
  std::string out;
  auto flag = [&](std::uint8_t v) { out += v != 0 ? "1/" : "0/"; };
  auto index = [&](std::int16_t v) { out += std::to_string(v) + "/"; };
  auto text = [&](const std::string& v) { out += Escape(v) + "/"; };
  for (auto v : {s.UseName, s.UseExt, s.UseSize, s.UseAttr, s.UseDate, s.UsePath}) flag(v);
  text(s.NamePattern);
  text(s.ExtPattern);
  index(s.SizeOp);
  text(s.SizeFrom);
  text(s.SizeTo);
  for (auto v : {s.AttrA, s.AttrH, s.AttrR, s.AttrS, s.AttrC, s.AttrE, s.AttrX2, s.AttrX1, s.AttrX3}) flag(v);
  index(s.DateOp);
  for (const auto* v : {&s.YearFrom, &s.MonthFrom, &s.DayFrom, &s.YearTo, &s.MonthTo, &s.DayTo, &s.FolderPath}) text(*v);
  return out;
}

filter_Value_ ParseFilterSettings(std::string_view text) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  // The slash that closes the last field leaves `start` at the end of the text, so it adds no
  // extra empty field.
  while (start < text.size()) {
    const auto slash = text.find('/', start);
    if (slash == std::string_view::npos) {
      fields.push_back(Unescape(text.substr(start)));
      break;
    }
    fields.push_back(Unescape(text.substr(start, slash - start)));
    start = slash + 1;
  }
  // A short text is padded with empty fields, so the 28 reads below stay in range. A missing flag
  // reads as off, a missing index as 0 and a missing text as empty; surplus fields are ignored.
  fields.resize(std::max<std::size_t>(fields.size(), 28));
  filter_Value_ s;
  std::size_t k = 0;
  auto flag = [&](std::uint8_t& v) { v = fields[k++] == "1" ? 1 : 0; };
  auto index = [&](std::int16_t& v) { v = IndexOf(fields[k++]); };
  auto textField = [&](std::string& v) { v = fields[k++]; };
  for (auto* v : {&s.UseName, &s.UseExt, &s.UseSize, &s.UseAttr, &s.UseDate, &s.UsePath}) flag(*v);
  textField(s.NamePattern);
  textField(s.ExtPattern);
  index(s.SizeOp);
  textField(s.SizeFrom);
  textField(s.SizeTo);
  for (auto* v : {&s.AttrA, &s.AttrH, &s.AttrR, &s.AttrS, &s.AttrC, &s.AttrE, &s.AttrX2, &s.AttrX1, &s.AttrX3}) flag(*v);
  index(s.DateOp);
  for (auto* v : {&s.YearFrom, &s.MonthFrom, &s.DayFrom, &s.YearTo, &s.MonthTo, &s.DayTo, &s.FolderPath}) textField(*v);
  return s;
}

// Runs two steps that both append to `selection`, comparing in upper case. A pattern with a
// leading star and no '?' gets its matches from step A alone, because the prefix step B takes from
// it is empty and matches nothing.
bool FilterByName(const std::vector<finfo_>& files, std::string_view pattern, std::vector<std::size_t>& selection) {
  const std::string p = Upper(pattern);
  // Step A: a leading star.
  if (!p.empty() && p.front() == '*') {
    const std::string_view s = std::string_view(p).substr(1);
    const auto star = s.find('*');
    if (star != std::string_view::npos && star >= 2) {
      if (!Has(s, '?')) {
        // "*REPORT*" leaves "REPORT*" in `s`; dropping the last character gives REPORT, searched
        // for anywhere in the name, extension included.
        const std::string_view t = s.substr(0, s.size() - 1);
        AppendFromAll(files, selection, [&](const finfo_& f) { return Contains(Upper(f.Name), t); });
      } else {
        // With a '?' only the part up to the next star is used, and only against the stem: "*A?C*"
        // looks for A?C in the name before its last dot.
        const std::string_view t = s.substr(0, star);
        AppendFromAll(files, selection, [&](const finfo_& f) { return CountingScan(Upper(StemOf(f.Name)), t); });
      }
    } else if (star == std::string_view::npos) {
      AppendFromAll(files, selection, [&](const finfo_& f) {
        const std::string u = Upper(f.Name);
        const auto dot = u.rfind('.');
        const std::size_t baseSize = dot == std::string::npos ? 0 : dot;
        const auto at = s.empty() ? std::string::npos : u.find(s);
        // The text must end right at the last dot. For "*PORT" and REPORT.TXT it is found at 2,
        // and 2 + 4 equals the stem's length 6. A name without a dot has a base size of 0 and
        // fails.
        return at != std::string::npos && baseSize >= s.size() && at + s.size() == baseSize;
      });
    }
  }
  // Step B: by the wildcards the pattern holds.
  const bool star = Has(p, '*');
  const bool question = Has(p, '?');
  if (star && !question) {
    const std::string_view t = std::string_view(p).substr(0, p.find('*'));
    AppendFromAll(files, selection, [&](const finfo_& f) { return BeginsWith(Upper(f.Name), t); });
  } else if (question && !star) {
    const std::size_t l = p.size();
    AppendFromAll(files, selection, [&](const finfo_& f) {
      const std::string u = Upper(f.Name);
      // The first dot must stand right after the pattern's length and be the only one: "FILE?"
      // keeps FILE1.TXT but neither FILE10.TXT nor FILE1.A.TXT.
      return u.find('.') == l && PrefixMatches(u, p, l) && u.find('.', l + 1) == std::string::npos;
    });
  } else if (!star && !question) {
    // Without wildcards the pattern is compared with the stem, so "report" keeps Report.doc and
    // Report.txt.
    AppendFromAll(files, selection, [&](const finfo_& f) { return Upper(StemOf(f.Name)) == p; });
  } else {
    const std::size_t k = p.size();
    AppendFromAll(files, selection, [&](const finfo_& f) {
      const std::string u = Upper(f.Name);
      const auto dot = u.find('.');
      // The pattern's last character is left out of the comparison. For "AB?*" k is 4, so the
      // first dot must be at position 3 or later and the first three characters must match:
      // AB1.TXT and AB12.TXT are kept, AB.TXT is not.
      return dot != std::string::npos && dot + 1 >= k && PrefixMatches(u, p, k - 1);
    });
  }
  return !selection.empty();
}

// Patterns with a star append their matches to the selection; a plain list of extensions narrows
// an existing one. Ext is already upper case, so only the pattern needs raising.
bool FilterByExt(const std::vector<finfo_>& files, std::string_view pattern, std::vector<std::size_t>& selection) {
  const std::string p = Upper(pattern);
  if (Has(p, '*')) {
    if (p.front() == '*') {
      const std::string_view s = std::string_view(p).substr(1);
      const auto star = s.find('*');
      if (star != std::string_view::npos && star >= 2) {
        if (!Has(s, '?')) {
          const std::string_view t = s.substr(0, s.size() - 1);
          AppendFromAll(files, selection, [&](const finfo_& f) { return Contains(f.Ext, t); });
        } else {
          const std::string_view t = s.substr(0, star);
          AppendFromAll(files, selection, [&](const finfo_& f) { return CountingScan(f.Ext, t); });
        }
      } else if (star == std::string_view::npos && Has(s, '?')) {
        AppendFromAll(files, selection, [&](const finfo_& f) {
          // Keeps the subtraction below from wrapping. The comparison covers the end of the
          // extension: "*?F" leaves "?F", which matches the DF of PDF.
          if (f.Ext.size() < s.size()) return false;
          return PrefixMatches(std::string_view(f.Ext).substr(f.Ext.size() - s.size()), s, s.size());
        });
      }
    }
    if (!Has(p, '?')) {
      // "DO*" gives the prefix DO and keeps DOC and DOCX. A leading star gives an empty prefix,
      // which adds nothing to the matches found above.
      const std::string_view t = std::string_view(p).substr(0, p.find('*'));
      AppendFromAll(files, selection, [&](const finfo_& f) { return BeginsWith(f.Ext, t); });
    } else {
      AppendFromAll(files, selection, [&](const finfo_& f) { return PrefixMatches(f.Ext, p, p.size() - 1); });
    }
    return !selection.empty();
  }
  std::string listText = p;
  // Semicolons count as commas, so "doc;txt" and "doc,txt" give the same two items.
  std::replace(listText.begin(), listText.end(), ';', ',');
  const std::vector<std::string> items = SplitCommaList(listText);
  if (items.empty()) return !selection.empty();
  return SelectOrNarrow(files, selection, [&](const finfo_& f) {
    return std::find(items.begin(), items.end(), f.Ext) != items.end();
  });
}

bool FilterBySize(const std::vector<finfo_>& files, std::int16_t op, std::uint64_t from, std::uint64_t to,
                  std::vector<std::size_t>& selection) {
  return SelectOrNarrow(files, selection, [&](const finfo_& f) { return CompareHolds(op, f.Size, from, to); });
}

bool FilterByAttr(const std::vector<finfo_>& files, std::string_view wanted, std::vector<std::size_t>& selection) {
  // As the first filter, the wanted letters must stand side by side in the record's text: "HS"
  // finds "AHS". On an existing selection the texts must be equal, so "HS" then drops "AHS". With
  // no letter wanted, an existing selection stays as it is and an empty one stays empty.
  if (selection.empty()) {
    if (wanted.empty()) return false;
    AppendFromAll(files, selection, [&](const finfo_& f) { return Contains(f.Attr.view(), wanted); });
    return !selection.empty();
  }
  if (wanted.empty()) return true;
  return SelectOrNarrow(files, selection, [&](const finfo_& f) { return f.Attr.view() == wanted; });
}

bool FilterByDate(const std::vector<finfo_>& files, std::int16_t op, std::string_view from, std::string_view to,
                  std::vector<std::size_t>& selection) {
  // Text order equals calendar order because both sides are zero-padded year-month-day. A record
  // with an empty date sorts before every bound, so it passes "at most" but no range.
  return SelectOrNarrow(files, selection, [&](const finfo_& f) { return CompareHolds(op, f.Date.view(), from, to); });
}

bool FilterByFolder(const std::vector<finfo_>& files, std::string_view folder, std::vector<std::size_t>& selection) {
  const std::string wanted = Upper(folder);
  if (wanted.empty()) return !selection.empty();
  return SelectOrNarrow(files, selection, [&](const finfo_& f) {
    std::string_view dir = f.Dir.view();
    if (!dir.empty() && dir.back() == '\\') dir.remove_suffix(1);
    return dir.size() == wanted.size() && Upper(dir) == wanted;
  });
}

std::vector<std::size_t> SelectFiles(const std::vector<finfo_>& files, const filter_Value_& s) {
  std::vector<std::size_t> selection;
  auto passed = [&]() -> bool {
    if (s.UseName && !FilterByName(files, s.NamePattern, selection)) return false;
    if (s.UseExt && !FilterByExt(files, s.ExtPattern, selection)) return false;
    // An empty lower box switches the size filter off even when its flag is set.
    if (s.UseSize && !s.SizeFrom.empty()) {
      // A bound that is not a number makes both bounds 0; an empty upper box is 0.
      auto from = SizeBoxValue(s.SizeFrom);
      auto to = s.SizeTo.empty() ? std::optional<std::uint64_t>(0) : SizeBoxValue(s.SizeTo);
      if (!from || !to) from = to = 0;
      if (!FilterBySize(files, s.SizeOp, *from, *to, selection)) return false;
    }
    if (s.UseAttr) {
      std::string wanted;
      const std::pair<std::uint8_t, char> letters[] = {{s.AttrA, 'A'}, {s.AttrH, 'H'}, {s.AttrR, 'R'},
                                                       {s.AttrS, 'S'}, {s.AttrC, 'C'}, {s.AttrE, 'E'}};
      // The letters are joined in the order AttrLetters uses; any other order would make the text
      // comparisons in FilterByAttr miss.
      for (const auto& [on, letter] : letters)
        if (on) wanted += letter;
      if (!FilterByAttr(files, wanted, selection)) return false;
    }
    // The two bound texts are temporaries that live until this condition has been evaluated, long
    // enough for the views FilterByDate takes of them.
    if (s.UseDate &&
        !FilterByDate(files, s.DateOp, DateBoundText(s.YearFrom, s.MonthFrom, s.DayFrom),
                      DateBoundText(s.YearTo, s.MonthTo, s.DayTo), selection))
      return false;
    if (s.UsePath && !FilterByFolder(files, s.FolderPath, selection)) return false;
    return true;
  };
  if (!passed()) selection.clear();
  return selection;
}

std::optional<std::uint64_t> SizeBoxValue(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 10);
  // Anything but digits between the blanks gives nullopt, as does a value beyond 64 bits: " 100 "
  // gives 100, "10KB" and "-5" give none.
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return v;
}

std::string SizeLabelText(std::optional<std::uint64_t> bytes) {
  if (!bytes) return {};
  // The unit is chosen by the size in KiB: 500 bytes give "500.0Bytes", 1536 give "1.5KB" and
  // 2097152, which is 2048 KiB, give "2.0MB". For GB the value is first cut to whole MiB.
  const float k = static_cast<float>(*bytes) / 1024.0f;
  char out[64];
  if (k > 1.0f && k < 1000.0f) std::snprintf(out, sizeof out, "%.1f%s", static_cast<double>(k), "KB");
  else if (k > 1000.0f && k < 1000000.0f) std::snprintf(out, sizeof out, "%.1f%s", static_cast<double>(k / 1024.0f), "MB");
  else if (k > 1000000.0f)
    std::snprintf(out, sizeof out, "%.1f%s", static_cast<double>(std::trunc(k / 1024.0f) / 1024.0f), "GB");
  else if (k < 1.0f) std::snprintf(out, sizeof out, "%.1f%s", static_cast<double>(*bytes), "Bytes");
  else std::snprintf(out, sizeof out, "%.1f", static_cast<double>(k));
  return out;
}

std::string DateBoundText(std::string_view year, std::string_view month, std::string_view day) {
  char out[48];
  // Boxes without a number count as 0, so three empty ones give "0000-00-00", which lies before
  // every real date. The parts are not checked against the calendar: "2024-02-31" still works as a
  // text bound.
  std::snprintf(out, sizeof out, "%04d-%02d-%02d", NumberOrZero(year), NumberOrZero(month), NumberOrZero(day));
  return out;
}

std::vector<int> FilterYears(int currentYear) {
  std::vector<int> years;
  // The list holds at least 1980, even when the clock reports an earlier year.
  for (int y = 1980; y <= std::max(1980, currentYear); ++y) years.push_back(y);
  return years;
}

int CurrentLocalYear() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (::localtime_r(&now, &local) == nullptr) return 1980;
  return local.tm_year + 1900;
}

void SortRecords(std::vector<finfo_>& files, int key, bool descending) {
  auto textLess = [](std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
      // Compared as unsigned bytes, so UTF-8 characters beyond ASCII sort after the ASCII ones
      // whether or not char is signed.
      const auto x = static_cast<unsigned char>(UpperByte(a[i]));
      const auto y = static_cast<unsigned char>(UpperByte(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  };
  auto sortBy = [&](auto less) {
    // Descending swaps the arguments instead of negating the result: a negated comparison would
    // hold for equal records, which std::sort does not allow. The sort is not stable, so records
    // with equal keys may change places.
    if (descending) std::sort(files.begin(), files.end(), [&](const finfo_& a, const finfo_& b) { return less(b, a); });
    else std::sort(files.begin(), files.end(), less);
  };
  switch (key) {
    case SortByName: sortBy([&](const finfo_& a, const finfo_& b) { return textLess(a.Name, b.Name); }); break;
    case SortByExt: sortBy([&](const finfo_& a, const finfo_& b) { return textLess(a.Ext, b.Ext); }); break;
    case SortByDate: sortBy([&](const finfo_& a, const finfo_& b) { return textLess(a.Date.view(), b.Date.view()); }); break;
    case SortBySize: sortBy([](const finfo_& a, const finfo_& b) { return a.Size < b.Size; }); break;
    case SortByAttr: sortBy([&](const finfo_& a, const finfo_& b) { return textLess(a.Attr.view(), b.Attr.view()); }); break;
    case SortByDir: sortBy([&](const finfo_& a, const finfo_& b) { return textLess(a.Dir.view(), b.Dir.view()); }); break;
    // An unknown key leaves both the order and the numbering untouched, because it returns before
    // the renumbering below.
    default: return;
  }
  for (std::size_t i = 0; i < files.size(); ++i) files[i].Index = static_cast<std::uint32_t>(i);
}

}  // namespace search
