#pragma once
// The report file's character set: code page 949 (Korean), converted from the program's
// UTF-8 at the file's boundary.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace scan {

// One conversion state, reused for every line of a report (opening a converter per line
// would cost more than the conversion).
class Cp949Converter {
 public:
  // nullopt when the system has no CP949 converter (gconv modules not installed).
  [[nodiscard]] static std::optional<Cp949Converter> Open();

  // Appends `utf8` in CP949 to `out`. A character CP949 cannot hold, or a byte that is not
  // UTF-8, becomes "?" so that a drive's odd model text never costs the user the report.
  void Append(std::string_view utf8, std::string& out);

 private:
  struct Closer {
    void operator()(void* cd) const;
  };
  explicit Cp949Converter(void* cd) : cd_(cd) {}
  std::unique_ptr<void, Closer> cd_;
};

// Whether Cp949Converter::Open can succeed here: checked before a scan whose report must be
// written, so a missing converter is found before the drive is read, not after.
[[nodiscard]] bool Cp949Available();

// UTF-8 to CP949 as Append does; throws std::runtime_error when there is no converter.
[[nodiscard]] std::string Utf8ToCp949(std::string_view utf8);

}  // namespace scan
