# bench_script_events: event runs on the server's store beside Lua 5.4 and
# beside plain loops over the same database work.
find_path(TAVRIN_LUA_INCLUDE lua.h PATH_SUFFIXES lua5.4)
find_library(TAVRIN_LUA_LIBRARY NAMES lua5.4 lua-5.4)
if(TAVRIN_LUA_INCLUDE AND TAVRIN_LUA_LIBRARY)
  tavrin_add_bench(bench_script_events LIBS tavrin_script_machine ${TAVRIN_LUA_LIBRARY})
  target_include_directories(bench_script_events PRIVATE ${TAVRIN_LUA_INCLUDE})
else()
  message(WARNING "liblua5.4-dev not found: bench_script_events is not built")
endif()
