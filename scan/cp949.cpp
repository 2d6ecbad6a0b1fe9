#include "scan/cp949.h"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace scan {

namespace {
// Length of the UTF-8 sequence starting with `lead` (1 for a stray byte).
std::size_t SequenceLength(unsigned char lead) {
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}
iconv_t Handle(void* cd) { return static_cast<iconv_t>(cd); }
}  // namespace

void Cp949Converter::Closer::operator()(void* cd) const { iconv_close(Handle(cd)); }

std::optional<Cp949Converter> Cp949Converter::Open() {
  iconv_t raw = iconv_open("CP949", "UTF-8");
  if (raw == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  return Cp949Converter(static_cast<void*>(raw));
}

void Cp949Converter::Append(std::string_view utf8, std::string& out) {
  iconv_t cd = Handle(cd_.get());
  char* in = const_cast<char*>(utf8.data());  // iconv's interface is not const-correct
  std::size_t inLeft = utf8.size();
  char chunk[256];
  while (inLeft > 0) {
    char* o = chunk;
    std::size_t oLeft = sizeof chunk;
    const std::size_t done = iconv(cd, &in, &inLeft, &o, &oLeft);
    out.append(chunk, static_cast<std::size_t>(o - chunk));
    if (done != static_cast<std::size_t>(-1)) break;
    if (errno == E2BIG) continue;
    // EILSEQ (not representable or not UTF-8) or EINVAL (cut short): one "?" for the character.
    out.push_back('?');
    const std::size_t skip = std::min(inLeft, SequenceLength(static_cast<unsigned char>(*in)));
    in += skip;
    inLeft -= skip;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // every line starts in the initial state
}

bool Cp949Available() { return Cp949Converter::Open().has_value(); }

std::string Utf8ToCp949(std::string_view utf8) {
  auto converter = Cp949Converter::Open();
  if (!converter) throw std::runtime_error("the CP949 character set is not available");
  std::string out;
  out.reserve(utf8.size() + 16);
  converter->Append(utf8, out);
  return out;
}

}  // namespace scan
