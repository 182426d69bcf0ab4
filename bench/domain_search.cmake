# bench_domain_search: the domain search over a directory of 10,000 domains
# beside a reference that keeps each domain's words as separate strings.
tavrin_add_bench(bench_domain_search LIBS tavrin_server_world)
