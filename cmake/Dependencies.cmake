# Every outside library comes from the distribution's packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(JSONCPP REQUIRED IMPORTED_TARGET jsoncpp)
# The download reads the cloud's list pages with its on-demand API.
pkg_check_modules(SIMDJSON REQUIRED IMPORTED_TARGET simdjson)
pkg_check_modules(TINYXML REQUIRED IMPORTED_TARGET tinyxml)
pkg_check_modules(CRYPTOPP REQUIRED IMPORTED_TARGET libcrypto++)
# The download's change check of each list's answers.
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)
# The gSOAP runtime built with OpenSSL: the cloud may be reached over HTTPS.
# Every program links this one runtime (the context's layout depends on it).
pkg_check_modules(GSOAP REQUIRED IMPORTED_TARGET gsoapssl++)
pkg_check_modules(OPENSSL REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(GLOG REQUIRED IMPORTED_TARGET libglog)
# SimpleIni's wide form (UTF-16 texts) converts through ICU: Debian's header
# offers no other converter on Linux.
pkg_check_modules(ICU_UC REQUIRED IMPORTED_TARGET icu-uc)
# The client's window: WebKitGTK on GTK 3.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1)

find_program(SOAPCPP2 soapcpp2 REQUIRED)
find_path(SIMPLEINI_INCLUDE_DIR SimpleIni.h REQUIRED)

add_library(vantu_simpleini INTERFACE)
target_include_directories(vantu_simpleini INTERFACE ${SIMPLEINI_INCLUDE_DIR})
# The wide form, for code that keeps its texts in UTF-16. Debian's header
# keeps the template bodies behind SI_IMPLEMENTATION.
add_library(vantu_simpleini_wide INTERFACE)
target_link_libraries(vantu_simpleini_wide INTERFACE vantu_simpleini PkgConfig::ICU_UC)
target_compile_definitions(vantu_simpleini_wide INTERFACE SI_CONVERT_ICU SI_IMPLEMENTATION)

if(VANTU_TESTS)
  find_package(GTest REQUIRED)
endif()

# vantu_library(NAME DIR [LIBS...]): a static library of every *.cc in DIR except
# the tests, plus a test program of DIR's *_test.cc files registered with CTest.
function(vantu_library name)
  cmake_parse_arguments(ARG "" "" "LIBS;TEST_LIBS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  list(FILTER sources EXCLUDE REGEX "_test\\.cc$")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LIBS})
  vantu_tests(${name}_tests ${CMAKE_CURRENT_SOURCE_DIR} LIBS ${name} ${ARG_TEST_LIBS})
endfunction()

# vantu_tests(NAME DIR [SERIAL] [LIBS...]): a test program of DIR's *_test.cc
# files. SERIAL tests never run beside other tests (they use the system's
# fixed ports).
function(vantu_tests name dir)
  cmake_parse_arguments(ARG "SERIAL" "" "LIBS" ${ARGN})
  if(NOT VANTU_TESTS)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/*_test.cc)
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${tests})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    VANTU_SOURCE_DIR="${PROJECT_SOURCE_DIR}" VANTU_PROGRAM_DIR="${VANTU_PROGRAM_DIR}")
  set(serial FALSE)
  if(ARG_SERIAL)
    set(serial TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT 300 RUN_SERIAL ${serial})
endfunction()
