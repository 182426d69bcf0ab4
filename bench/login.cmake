# bench_login: logins per second over the transport on loopback, and the
# processor time of one login on the server's side and on the client's.
tavrin_add_bench(bench_login LIBS tavrin_server_services tavrin_app)
