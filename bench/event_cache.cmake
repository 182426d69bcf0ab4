# bench_event_cache: held channel-6 events executed 64 to a cache transaction
# beside SQLite (WAL) applying the same row updates 64 to a transaction. The
# reference is linked here only.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_event_cache LIBS tavrin_client_core SQLite::SQLite3)
