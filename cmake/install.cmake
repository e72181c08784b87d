# `cmake --install build [--prefix DIR]` (or `make install PREFIX=DIR`).
#
#   <prefix>/lib/vora/divedezavaduded.exe          the launcher, in a directory of its own:
#                                                   it installs and updates the product beside
#                                                   itself, so that directory must be writable
#                                                   by the user who runs it
#   <prefix>/bin/vora-launcher                      a link to it, for the command line
#   <prefix>/bin/vora-release, vora-logcat         the release builder and the log reader
#   <prefix>/share/applications/vora-launcher.desktop  the menu entry; while the menus show it,
#                                                   the launcher lays no shortcut of its own
#                                                   (kInstalledMenuEntry in skin_manager.h)
#   <prefix>/share/icons/hicolor/<n>x<n>/apps/vora-launcher.png  its icon
#
# The installation ends with a warning when no installed font covers Chinese
# (the windows' texts would be drawn as boxes).
#
# A per-user installation (--prefix ~/.local) keeps the launcher's directory
# writable; a system-wide one needs that directory handed to its users.
set(VORA_INSTALL_APP_DIR lib/vora)

if(TARGET divedezavaduded)
  install(TARGETS divedezavaduded RUNTIME DESTINATION ${VORA_INSTALL_APP_DIR})
  install(CODE "
    set(app \"\${CMAKE_INSTALL_PREFIX}/${VORA_INSTALL_APP_DIR}/divedezavaduded.exe\")
    set(bin_dir \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
    file(MAKE_DIRECTORY \"\${bin_dir}\")
    file(CREATE_LINK \"../${VORA_INSTALL_APP_DIR}/divedezavaduded.exe\" \"\${bin_dir}/vora-launcher\" SYMBOLIC)
    message(STATUS \"Installing: \${bin_dir}/vora-launcher\")
    set(VORA_PRODUCT_NAME \"${VORA_PRODUCT_NAME}\")
    set(VORA_WINDOW_CLASS \"${VORA_WINDOW_CLASS}\")
    set(VORA_LAUNCHER_PATH \"\${app}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/cmake/vora-launcher.desktop.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/vora-launcher.desktop\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/vora-launcher.desktop\")
  ")
endif()

if(DEFINED VORA_ICON_DIR)
  install(DIRECTORY ${VORA_ICON_DIR} DESTINATION share/icons)
endif()

# fc-list comes with fontconfig, which the launcher's own drawing needs.
install(CODE "
  execute_process(COMMAND fc-list :lang=zh family OUTPUT_VARIABLE zh_fonts ERROR_QUIET RESULT_VARIABLE fc_result)
  if(NOT fc_result EQUAL 0 OR zh_fonts STREQUAL \"\")
    message(WARNING \"No installed font covers Chinese: the launcher's windows will draw their texts as boxes. \"
                    \"Install one, e.g. on Debian: apt-get install fonts-wqy-microhei (or fonts-noto-cjk).\")
  endif()
")

foreach(tool vora-release vora-logcat)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin)
  endif()
endforeach()
