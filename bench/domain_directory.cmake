# bench_domain_directory: the domain directory of 10,000 domains (build,
# repositioning an own domain, removing and re-inserting an imported one)
# beside a plain list re-sorted with std::stable_sort after each change.
tavrin_add_bench(bench_domain_directory LIBS tavrin_server_services)
