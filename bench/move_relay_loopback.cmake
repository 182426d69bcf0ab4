# bench_move_relay_loopback: the avatar move relay over the real transport on
# loopback: a server process and a crowd of scripted clients, each from an
# address of its own, reporting every 16 ms and acknowledging. Starts the
# tavrin executable of this build as the server.
tavrin_add_bench(bench_move_relay_loopback LIBS tavrin_server_core tavrin_app)
target_compile_definitions(bench_move_relay_loopback PRIVATE TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(bench_move_relay_loopback tavrin)
