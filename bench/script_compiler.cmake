# The Lua 5.4 library is the reference of the compiler benchmark only.
find_path(TAVRIN_LUA_INCLUDE lua.h PATH_SUFFIXES lua5.4)
find_library(TAVRIN_LUA_LIBRARY NAMES lua5.4 lua-5.4)
if(TAVRIN_LUA_INCLUDE AND TAVRIN_LUA_LIBRARY)
  tavrin_add_bench(bench_script_compiler LIBS tavrin_script_compiler ${TAVRIN_LUA_LIBRARY})
  target_include_directories(bench_script_compiler PRIVATE ${TAVRIN_LUA_INCLUDE})
else()
  message(WARNING "liblua5.4-dev not found: bench_script_compiler is not built")
endif()
