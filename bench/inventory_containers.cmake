# bench_inventory_containers: the inventory's content containers beside
# SQLite storing the same blobs.
find_package(SQLite3 REQUIRED)
tavrin_add_bench(bench_inventory_containers LIBS tavrin_inventory SQLite::SQLite3)
