# Build-time configuration. Everything the program would otherwise read from
# a settings file lives here and ends up in a generated header; nothing is
# read from disk at run time.

set(VEXA_WEBAPP_HOST "app.folioport.example" CACHE STRING "Production web-app host")
set(VEXA_WEBAPP_TEST_HOST "app-test.folioport.example" CACHE STRING "Test web-app host")
set(VEXA_BRAND_WEBAPP_HOST "vexa.folioport.example" CACHE STRING "Brand production web-app host")
set(VEXA_BRAND_WEBAPP_TEST_HOST "vexa-test.folioport.example" CACHE STRING "Brand test web-app host")
set(VEXA_UPDATE_API_HOST "api.folioport.example" CACHE STRING "Host of the update service")
# Full endpoint; the default is built from the host. A test build may point it at a loopback server.
set(VEXA_UPDATER_ENDPOINT "" CACHE STRING "Update endpoint (empty: https://<update host>/api/fp/v14/desktopUpdate?...)")
# Base64 of a minisign public-key file. The secret key is not part of the repository.
set(VEXA_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNjMxNjFGMzc1RDM3NkM4MgpSV1NDYkRkZE54OFdZL3JQeG8xam9xcENxNjdhdStXQWhiRVpZOXlVUzQwbEJvMS9jZmFnZmJoSgo="
  CACHE STRING "Updater public key (Base64 of a minisign .pub file)")
option(VEXA_UPDATER_ALLOW_INSECURE "Allow plain-http update endpoints (test builds only)" OFF)
set(VEXA_COMPANY "Folioport Learning Ltd" CACHE STRING "Package authors")
set(VEXA_SLOGAN "Read, note and learn together." CACHE STRING "Package description")
set(VEXA_FRONTEND_DIR "${CMAKE_SOURCE_DIR}/dist/apps/reader-wrapper" CACHE PATH
  "Front-end folder that is embedded into the program")

option(VEXA_BUILD_TESTS "Build the tests" ON)
option(VEXA_BUILD_BENCH "Build the benchmarks" ON)
option(VEXA_FUZZ "Build libFuzzer harnesses (clang)" OFF)
option(VEXA_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(VEXA_TSAN "Build with ThreadSanitizer" OFF)

if(VEXA_UPDATER_ENDPOINT STREQUAL "")
  set(VEXA_UPDATER_ENDPOINT_EFFECTIVE
    "https://${VEXA_UPDATE_API_HOST}/api/fp/v14/desktopUpdate?brand=vexa&target={{target}}-{{arch}}&currentVersion={{current_version}}")
else()
  set(VEXA_UPDATER_ENDPOINT_EFFECTIVE "${VEXA_UPDATER_ENDPOINT}")
endif()

if(VEXA_UPDATER_ALLOW_INSECURE)
  set(VEXA_UPDATER_ALLOW_INSECURE_CXX true)
else()
  set(VEXA_UPDATER_ALLOW_INSECURE_CXX false)
endif()

configure_file(${CMAKE_SOURCE_DIR}/cmake/build_config.hpp.in
               ${CMAKE_BINARY_DIR}/generated/vexa/build_config.hpp @ONLY)
add_library(vexa_build_config INTERFACE)
target_include_directories(vexa_build_config INTERFACE ${CMAKE_BINARY_DIR}/generated)

if(VEXA_ASAN)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(VEXA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()
