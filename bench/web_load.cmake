# bench_web_load: the web listener against nginx-light under wrk, each
# server on 4 cores; every request opens a new connection.
tavrin_add_bench(bench_web_load LIBS tavrin_web)
