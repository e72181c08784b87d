# vora_module(NAME DIR <folder> [DEPS <targets>...])
# One static library per module, built from every .cpp under its folder.
# Sources are globbed so that adding a file needs no edit here.
function(vora_module name)
  cmake_parse_arguments(M "" "DIR" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${M_DIR}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src ${VORA_GENERATED_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src ${VORA_GENERATED_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
endfunction()

# vora_test(NAME SOURCES_DIR <folder> DEPS <targets>... [ISOLATED] [PROPERTIES <ctest properties>...])
# One GoogleTest executable per test folder, registered with CTest. Extra
# PROPERTIES apply to every test of the executable (e.g. a RESOURCE_LOCK).
# Each test carries the executable's name as its label (`ctest -L test_uikit`).
# ISOLATED runs each test in a PID namespace of its own where the system
# allows it (cmake/run_isolated.sh).
function(vora_test name)
  cmake_parse_arguments(T "ISOLATED" "DIR" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${T_DIR}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${T_DEPS} test_support GTest::gtest GTest::gtest_main GTest::gmock)
  if(T_ISOLATED)
    set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR ${CMAKE_SOURCE_DIR}/cmake/run_isolated.sh)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "VORA_BUILD_DIR=${CMAKE_BINARY_DIR}"
               LABELS ${name} ${T_PROPERTIES})
endfunction()
