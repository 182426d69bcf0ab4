# tavrin_add_library(<name> [DEPS <targets>...])
# One static library per folder, made of every .cpp/.c in the calling folder
# (main.cpp excepted). Headers are included as "<folder>/<file>.h" from the top.
function(tavrin_add_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# tavrin_add_test(<name> [LIBS <targets>...] [PRECOMPILE <headers>...])
# One test binary per folder of tests/, made of every .cpp in it; each GoogleTest
# case becomes one CTest test so that ctest -j spreads them over the cores.
# GoogleTest and the shared test support (tests/support/precompiled.h), plus
# the folder's own fixture headers named by PRECOMPILE (paths from the top),
# are compiled once per binary.
function(tavrin_add_test name)
  cmake_parse_arguments(ARG "" "" "LIBS;PRECOMPILE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main Threads::Threads)
  target_compile_definitions(${name} PRIVATE TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set(precompiled ${PROJECT_SOURCE_DIR}/tests/support/precompiled.h)
  foreach(header IN LISTS ARG_PRECOMPILE)
    list(APPEND precompiled ${PROJECT_SOURCE_DIR}/${header})
  endforeach()
  target_precompile_headers(${name} PRIVATE ${precompiled})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
                       PROPERTIES TIMEOUT 600)
endfunction()

# tavrin_codec_sources(<variable>)
# The deflate and inflate coders' sources, for the libFuzzer targets that
# clang builds from sources outside the main toolchain.
function(tavrin_codec_sources variable)
  file(GLOB sources ${PROJECT_SOURCE_DIR}/foundation/compression/*.cpp)
  list(REMOVE_ITEM sources ${PROJECT_SOURCE_DIR}/foundation/compression/program_resources.cpp)
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()
