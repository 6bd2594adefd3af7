# `cmake --install` lays out the self-contained bundle: <prefix>/bin/vexa-vuvivi
# plus its desktop entry and icons. The updater swaps the whole <prefix> folder.
if(TARGET vexa-vuvivi)
  install(TARGETS vexa-vuvivi RUNTIME DESTINATION bin)
endif()
