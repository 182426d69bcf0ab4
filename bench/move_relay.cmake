# bench_move_relay: a crowd of 1024 sessions in the avatar move relay, the
# relay's requests and tick tasks called directly over a counting transport,
# beside a plain transcription of the relay's sets.
tavrin_add_bench(bench_move_relay LIBS tavrin_server_world tavrin_app)
