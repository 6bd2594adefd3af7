# Paths the tests read: the public test data lives beside the repository.
get_filename_component(VEXA_TESTDATA_DIR "${CMAKE_SOURCE_DIR}/../shared/testdata" ABSOLUTE)
set(VEXA_TEST_FIXTURES_DIR "${CMAKE_SOURCE_DIR}/tests/fixtures")

if(VEXA_BUILD_TESTS)
  include(GoogleTest)
endif()

# vexa_unit_test(NAME name SOURCES ... LIBS ...)
# One GoogleTest executable per module; every case becomes a ctest test.
function(vexa_unit_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS" ${ARGN})
  if(NOT VEXA_BUILD_TESTS)
    return()
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${T_NAME} PRIVATE
    VEXA_TESTDATA_DIR="${VEXA_TESTDATA_DIR}"
    VEXA_TEST_FIXTURES_DIR="${VEXA_TEST_FIXTURES_DIR}"
    VEXA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VEXA_BINARY_DIR="${CMAKE_BINARY_DIR}")
  vexa_warnings(${T_NAME})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit)
endfunction()

# vexa_add_subdirectories(dir): adds every child folder of dir that has a CMakeLists.txt,
# in name order, so modules can be added without touching a shared file.
function(vexa_add_subdirectories dir)
  file(GLOB children RELATIVE ${dir} ${dir}/*)
  list(SORT children)
  foreach(child ${children})
    if(IS_DIRECTORY ${dir}/${child} AND EXISTS ${dir}/${child}/CMakeLists.txt)
      add_subdirectory(${dir}/${child})
    endif()
  endforeach()
endfunction()
