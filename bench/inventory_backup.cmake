# bench_inventory_backup: the USB backup and restore copies of a 500 MiB
# INVENTORY.DB beside coreutils cp of the same file.
tavrin_add_bench(bench_inventory_backup LIBS tavrin_inventory)
