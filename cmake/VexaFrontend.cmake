# The front end is a separate web application; until it arrives the repository
# carries a stand-in under apps/reader-wrapper. The build copies it to
# dist/apps/reader-wrapper (the configured front-end folder, relative to src/
# "../dist/apps/reader-wrapper"), which is what gets embedded.
set(VEXA_FRONTEND_SOURCE_DIR ${CMAKE_SOURCE_DIR}/apps/reader-wrapper)
set(VEXA_FRONTEND_DIST_DIR ${CMAKE_SOURCE_DIR}/dist/apps/reader-wrapper)
file(GLOB_RECURSE VEXA_FRONTEND_SOURCES CONFIGURE_DEPENDS LIST_DIRECTORIES false
  ${VEXA_FRONTEND_SOURCE_DIR}/* ${VEXA_FRONTEND_SOURCE_DIR}/.well-known/*)
list(REMOVE_DUPLICATES VEXA_FRONTEND_SOURCES)
set(VEXA_FRONTEND_STAMP ${CMAKE_BINARY_DIR}/frontend-dist.stamp)
add_custom_command(
  OUTPUT ${VEXA_FRONTEND_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VEXA_FRONTEND_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VEXA_FRONTEND_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${VEXA_FRONTEND_SOURCE_DIR} ${VEXA_FRONTEND_DIST_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${VEXA_FRONTEND_STAMP}
  DEPENDS ${VEXA_FRONTEND_SOURCES}
  COMMENT "Copying the front end to dist/apps/reader-wrapper")
add_custom_target(frontend_dist DEPENDS ${VEXA_FRONTEND_STAMP})

# The files that the embedded table is built from: the configured folder.
# When it is the default, they are the stand-in's files copied above.
if(VEXA_FRONTEND_DIR STREQUAL VEXA_FRONTEND_DIST_DIR)
  set(VEXA_FRONTEND_INPUTS ${VEXA_FRONTEND_SOURCES} ${VEXA_FRONTEND_STAMP})
else()
  file(GLOB_RECURSE VEXA_FRONTEND_INPUTS CONFIGURE_DEPENDS LIST_DIRECTORIES false ${VEXA_FRONTEND_DIR}/*)
endif()
