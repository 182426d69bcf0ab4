# bench_area_entering: a client entering 50 areas of 500 objects with a
# counting transport, beside SQLite scanning the same rows under the same key.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_area_entering LIBS tavrin_server_world SQLite::SQLite3)
