#pragma once
// The texts of the file scan window (UTF-8), in one place so the window and its tests agree.
namespace ui::texts {

inline constexpr const char* kTitle = "파일 배드섹터 검사화면";
inline constexpr const char* kSettingsCaption = "[검색설정]";
inline constexpr const char* kSearch = "검사";
inline constexpr const char* kStop = "정지";
inline constexpr const char* kFileScanStart = "파일검사시작";
inline constexpr const char* kCheckedCaption = "검사된 파일갯수 : ";
inline constexpr const char* kWithBadCaption = "오류발견 파일갯수 : ";
// After the checked count, when some files could not be checked (%1: how many).
inline constexpr const char* kNotCheckedCount = " (검사못함 %1)";

inline constexpr const char* kNoFilter =
    "[검색오류] : 검색필터를 설정하지 않았습니다. \n\n확인후 다시 실행해주세요!";
inline constexpr const char* kAskAllFiles =
    "드라이브내 모든파일리스트를 얻으려면하 'Yes'를..\n\n특정 폴더 파일리스트를 얻으려면 'No'를..\n\n\n선택해 주세요..";
inline constexpr const char* kAskFiltered =
    "검색필터조건으로 모든파일을 조건검색하려면 'Yes'를..\n\n특정 폴더만을 조건검색하려면 'No'를..\n\n\n선택해 주세요..";
inline constexpr const char* kBrowserTitle = "검사할 폴더를 선택해 을 선택해 주세요..";
inline constexpr const char* kRootChosen = "드라이브가 아닌 폴더를 선택해주세요!!!";

// The file scan's own messages.
inline constexpr const char* kNoFilesYet =
    "검사할 파일이 없습니다.\n\n먼저 '검사' 버튼으로 파일을 검색해 주세요.";
inline constexpr const char* kNoSelectedFiles =
    "검색필터에 맞는 파일이 없습니다.\n\n필터를 바꾸어 다시 검색하거나 '검색사용'을 끄고 검사해 주세요.";
inline constexpr const char* kNoVolume = "검사할 드라이브가 선택되지 않았습니다.";

}  // namespace ui::texts
