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
    set(VORA_LAUNCHER_PATH \"\${app}\")
    configure_file(\"${CMAKE_SOURCE_DIR}/cmake/vora-launcher.desktop.in\"
                   \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/vora-launcher.desktop\" @ONLY)
    message(STATUS \"Installing: \$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/share/applications/vora-launcher.desktop\")
  ")
endif()

foreach(tool vora-release vora-logcat)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION bin)
  endif()
endforeach()
