// The four colour schemes of the map: 0 the storage status view (free black, used dark
// blue, MFT zone orange), 1 used space in blue, 2 free space in blue, 3 the whole volume in blue.
#include <array>

#include "volume/defrag.h"

namespace volume {

namespace {

constexpr Color kBlack = 0;
constexpr Color kDarkBlue = 0xA00000;
constexpr Color kBlue = 0xFF0000;
constexpr Color kLime = 0x00FF00;
constexpr Color kOrange = 0x0080FF;
constexpr Color kGreen = 0x008000;
constexpr Color kAqua = 0xFFFF00;
constexpr Color kWhite = 0xFFFFFF;

//                                          Free       Used       WholeFile  Zone     Fragment  Moving
constexpr std::array<ColorScheme, 4> kSchemes{{{kBlack, kDarkBlue, kLime, kOrange, kGreen, kWhite},
                                               {kBlack, kBlue, kBlue, kAqua, kBlue, kWhite},
                                               {kBlue, kBlack, kBlack, kBlack, kBlack, kWhite},
                                               {kBlue, kBlue, kBlue, kAqua, kBlue, kWhite}}};

}  // namespace

ColorScheme SchemeColors(int scheme) {
  if (scheme < 0 || scheme >= static_cast<int>(kSchemes.size())) return kSchemes[0];
  return kSchemes[static_cast<std::size_t>(scheme)];
}

}  // namespace volume
