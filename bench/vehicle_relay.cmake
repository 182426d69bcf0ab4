# bench_vehicle_relay: the vehicle relay's send schedule and resend queue under
# 4 drivers reporting to 1024 sessions, beside plain sorted arrays.
tavrin_add_bench(bench_vehicle_relay LIBS tavrin_server_world)
