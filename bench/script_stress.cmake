# bench_script_stress: 1,000 looping scripts in a server process with a
# scripted client; the event passes, the longest run, the channel-0 tick
# beside an idle server and a quiet script's touch delay. Starts the tavrin
# executable of this build as the server.
tavrin_add_bench(bench_script_stress LIBS tavrin_server_core tavrin_app)
target_compile_definitions(bench_script_stress PRIVATE TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}")
add_dependencies(bench_script_stress tavrin)
