# bench_object_loader: an area of 2,000 cached objects of 4 mesh parts read
# by the object loader onto the scene's queues, beside SQLite reading the
# same rows by key range. The reference is linked here only.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_object_loader LIBS tavrin_client_core SQLite::SQLite3)
