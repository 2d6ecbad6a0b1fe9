# Installing drvprobe-helper and its polkit action. The action names the helper's installed
# path; the programs look for the helper there (platform/remote/helper_launch.cpp, same
# path from GNUInstallDirs) when it is not next to them.
include(GNUInstallDirs)
set(DRVPROBE_POLKIT_ACTIONS_DIR "/usr/share/polkit-1/actions" CACHE PATH
    "Where polkitd reads actions (it does not look under other prefixes)")
set(DRVPROBE_HELPER_FULL_PATH "${CMAKE_INSTALL_FULL_LIBEXECDIR}/drvprobe/drvprobe-helper")
install(TARGETS drvprobe-helper RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/drvprobe)
configure_file(${CMAKE_CURRENT_LIST_DIR}/org.drvprobe.helper.policy.in
               ${CMAKE_CURRENT_BINARY_DIR}/org.drvprobe.helper.policy @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/org.drvprobe.helper.policy DESTINATION ${DRVPROBE_POLKIT_ACTIONS_DIR})
