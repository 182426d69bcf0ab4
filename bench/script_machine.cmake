# The Lua 5.4 library is the reference of the script machine benchmark.
find_path(TAVRIN_LUA_INCLUDE lua.h PATH_SUFFIXES lua5.4)
find_library(TAVRIN_LUA_LIBRARY NAMES lua5.4 lua-5.4)
if(TAVRIN_LUA_INCLUDE AND TAVRIN_LUA_LIBRARY)
  tavrin_add_bench(bench_script_machine LIBS tavrin_script_machine ${TAVRIN_LUA_LIBRARY})
  target_include_directories(bench_script_machine PRIVATE ${TAVRIN_LUA_INCLUDE})
else()
  message(WARNING "liblua5.4-dev not found: bench_script_machine is not built")
endif()
