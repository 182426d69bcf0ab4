# The plain GL loop of the reference calls GL itself (platform/gl/gl_api.h).
tavrin_add_bench(bench_frame_empty LIBS tavrin_bench_plain_gl_loop tavrin_graphics tavrin_graphics_gl tavrin_platform_gl tavrin_winsys)
