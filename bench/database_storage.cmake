# bench_database_storage: commits and cold block reads of the database's
# storage layer beside SQLite doing the same work on rows of one page.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_database_storage LIBS tavrin_database SQLite::SQLite3)
