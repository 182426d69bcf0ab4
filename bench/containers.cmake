# bench_containers: storing and reading back containers of mixed sizes as
# 8000-byte pages, beside SQLite holding the same rows under the same key.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_containers LIBS tavrin_server_world SQLite::SQLite3)
