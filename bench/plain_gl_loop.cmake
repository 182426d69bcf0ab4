# The plain GL loop, the reference side of the drawing benchmarks; it calls
# GL itself (platform/gl/gl_api.h) with the renderer's program sources.
add_library(tavrin_bench_plain_gl_loop STATIC ${CMAKE_CURRENT_SOURCE_DIR}/plain_gl_loop.cpp)
target_include_directories(tavrin_bench_plain_gl_loop PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(tavrin_bench_plain_gl_loop PUBLIC tavrin_graphics_gl tavrin_platform_gl tavrin_images)
