# bench_backup: online backup of a 100 MB database beside SQLite's backup API
# on an equal SQLite database and a plain file copy.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_backup LIBS tavrin_database SQLite::SQLite3)
