# `cmake --install build --prefix <bundle>` lays out the self-contained bundle
# that the updater swaps whole:
#   <bundle>/bin/vexa-vuvivi                      the program (front end and icon inside it)
#   <bundle>/share/applications/vexa-vuvivi.desktop  registers the vexa and com.vexa.vuvivi schemes
#   <bundle>/share/icons/hicolor/<size>/apps/vexa-vuvivi.png
# Installed under /usr or ~/.local, the desktop entry makes a link opened
# anywhere on the desktop reach the program.
if(TARGET vexa-vuvivi)
  install(TARGETS vexa-vuvivi RUNTIME DESTINATION bin)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/vexa/android-chrome-512x512.png
          DESTINATION share/icons/hicolor/512x512/apps RENAME vexa-vuvivi.png)
  install(FILES ${CMAKE_SOURCE_DIR}/icons/vexa/favicon-32x32.png
          DESTINATION share/icons/hicolor/32x32/apps RENAME vexa-vuvivi.png)
  install(CODE "set(VEXA_DESKTOP_SOURCE \"${CMAKE_SOURCE_DIR}/packaging/vexa-vuvivi.desktop\")")
  # The entry names the installed program by its absolute path, so the bundle
  # works wherever it is put.
  install(CODE [[
    set(prefix "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}")
    file(READ "${VEXA_DESKTOP_SOURCE}" entry)
    string(REGEX REPLACE "\nExec=[^\n]*" "\nExec=${CMAKE_INSTALL_PREFIX}/bin/vexa-vuvivi %u" entry "${entry}")
    file(MAKE_DIRECTORY "${prefix}/share/applications")
    file(WRITE "${prefix}/share/applications/vexa-vuvivi.desktop" "${entry}")
    message(STATUS "Installing: ${prefix}/share/applications/vexa-vuvivi.desktop")
    find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
    if(UPDATE_DESKTOP_DATABASE)
      execute_process(COMMAND ${UPDATE_DESKTOP_DATABASE} -q "${prefix}/share/applications" RESULT_VARIABLE ignored)
    endif()
  ]])
endif()
