# Turns a text file into a C++ source defining platform::sim::kDemoMachineText.
file(READ ${IN} content HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${content}")
file(WRITE ${OUT} "// Generated from examples/demo-machine.json at build time.\n#include <string_view>\nnamespace platform::sim {\nstatic const char kBytes[] = {${bytes} 0};\nextern const std::string_view kDemoMachineText(kBytes, sizeof(kBytes) - 1);\n}\n")
