# bench_script_queues: the script machine's start-up over 10,000 idle
# scripts and the road of queued events, beside plain loops doing the same
# row and container work.
tavrin_add_bench(bench_script_queues LIBS tavrin_script_machine)
