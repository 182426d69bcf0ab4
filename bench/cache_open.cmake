# bench_cache_open: opening the client's cache (ten tables, the start-up
# conversions) beside SQLite opening the same rows.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_cache_open LIBS tavrin_client_core SQLite::SQLite3)
