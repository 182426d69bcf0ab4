# bench_web_load: the web listener against nginx-light under wrk, each
# server on 4 cores; every request opens a new connection. Also the style
# sheet beside nginx and the portal of a seeded database.
tavrin_add_bench(bench_web_load LIBS tavrin_web tavrin_web_site)
