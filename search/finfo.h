#pragma once
// One file found by the file search, and the compact texts it is made of. A volume can hold
// millions of files, so a record keeps its folder as a text shared with the other files of
// that folder and its short texts inline; every field still reads as a plain text.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
struct FolderNode;
}

namespace search {

// An immutable text shared by value: copies share one allocation, nothing can change it.
class SharedText {
 public:
  SharedText() = default;
  explicit SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
  [[nodiscard]] const std::string& str() const { return text_ ? *text_ : Empty(); }
  [[nodiscard]] std::string_view view() const { return str(); }
  operator const std::string&() const { return str(); }  // NOLINT: reads as a plain text
  friend bool operator==(const SharedText& a, const SharedText& b) { return a.str() == b.str(); }

 private:
  static const std::string& Empty() {
    static const std::string empty;
    return empty;
  }
  std::shared_ptr<const std::string> text_;
};

// A text of at most N bytes kept inside the record; a longer text is cut at N.
template <std::size_t N>
class InlineText {
 public:
  InlineText() = default;
  InlineText(std::string_view text) { Assign(text); }  // NOLINT: built from any text
  InlineText(const std::string& text) { Assign(text); }  // NOLINT
  InlineText(const char* text) { Assign(text); }         // NOLINT
  void Assign(std::string_view text) {
    size_ = static_cast<std::uint8_t>(std::min(text.size(), N));
    std::copy_n(text.data(), size_, bytes_.data());
  }
  [[nodiscard]] std::string_view view() const { return {bytes_.data(), size_}; }
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  friend bool operator==(const InlineText& a, const InlineText& b) { return a.view() == b.view(); }

 private:
  static_assert(N < 256);
  std::array<char, N> bytes_{};
  std::uint8_t size_ = 0;
};

// One file found. Texts are the file system's own bytes (UTF-8 on Linux).
struct finfo_ {
  std::string Name;      // the entry's name as listed
  std::string Ext;       // upper-case extension without the dot; empty when the name has none
  InlineText<15> Date;   // last-write date "%04d-%02d-%02d", the local calendar date
  std::uint64_t Size = 0;  // bytes, the full 64-bit size (SizeText gives the decimal text)
  InlineText<6> Attr;    // letters of the attributes present, in the order A H R S C E
  SharedText Dir;        // the folder listed, "X:\dir\" with its trailing backslash
  std::uint8_t Kind = 0;
  std::int16_t Status = -1;
  std::uint32_t Index = 0;  // running number when found; after a sort, the position in its list
  std::string Tag;          // the filters append "00," to the files they keep
  // Where the walk found it, so that the file scan opens this very file again: its folder
  // as the walk reached it and its identity as listed (0 when the backend cannot tell).
  std::shared_ptr<const platform::FolderNode> Folder;
  std::uint64_t VolumeId = 0;
  std::uint64_t FileId = 0;
};

// An entry the walk met but could not examine: a file or folder whose attributes could not
// be read, a folder that could not be listed, or the rest of a folder whose listing failed
// part-way. Never dropped: the listing is incomplete while there are any.
struct UnreadableEntry {
  std::string Path;     // letter path; a folder ends with "\\"
  std::uint32_t Error = 0;
  bool RestOfFolder = false;  // Path is the folder whose listing broke off
};

// The size as decimal text, the full 64-bit value.
[[nodiscard]] std::string SizeText(const finfo_& file);

// The path of the file in letter form: Dir + Name.
[[nodiscard]] std::string PathOf(const finfo_& file);

// The parts of a record made from a directory entry.
[[nodiscard]] std::string ExtOf(std::string_view name);  // after the last '.', upper case
[[nodiscard]] std::string AttrLetters(std::uint32_t attributes);  // FILE_ATTRIBUTE_* as "AHRSCE"
// The calendar date a file manager on this computer shows for a time (local time zone);
// empty when the time has no such date.
[[nodiscard]] std::string LocalDateText(std::int64_t secondsSince1970);

}  // namespace search
