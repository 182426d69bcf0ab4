# bench_inventory_search: the inventory window's search over 100,000 items
# beside SQLite running the same pattern with GLOB over one table of folded
# line texts (SQLite is the reference only).
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_inventory_search LIBS tavrin_inventory SQLite::SQLite3)
