# bench_particles: ageing, emission and the quads of 16 emitters of 4096
# particles with sorting on, beside a plain loop computing the same
# positions and std::sort of the same distances.
tavrin_add_bench(bench_particles LIBS tavrin_graphics_passes)
