# bench_avatars: the avatar drawing of 10 avatars with 13 body parts and 32
# worn objects of 3 parts into a counting front end, beside a plain loop
# issuing the same calls.
tavrin_add_bench(bench_avatars LIBS tavrin_graphics_passes)
