# bench_database: the public database interface (records, two indexes,
# transactions) beside SQLite doing the same work.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_database LIBS tavrin_database SQLite::SQLite3)
