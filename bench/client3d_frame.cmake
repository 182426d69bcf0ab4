# bench_client3d_frame: the full client's frame in the demo area beside the
# plain GL loop. Starts the tavrin executable of this build as the server
# and the client, and the demo area builder, which the bench build makes
# for itself when the tests are off (never installed).
if(NOT TARGET demo_area_builder)
  add_executable(demo_area_builder ${PROJECT_SOURCE_DIR}/tests/support/demo_area_builder.cpp)
  target_include_directories(demo_area_builder PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(demo_area_builder PRIVATE tavrin_app Threads::Threads)
endif()
find_package(GTest REQUIRED)
tavrin_add_bench(bench_client3d_frame LIBS tavrin_bench_plain_gl_loop tavrin_app tavrin_graphics_gl tavrin_platform_gl
                 GTest::gtest)
target_compile_definitions(bench_client3d_frame PRIVATE TAVRIN_BINARY_DIR="${PROJECT_BINARY_DIR}"
                           TAVRIN_DEMO_AREA_BUILDER="$<TARGET_FILE:demo_area_builder>")
add_dependencies(bench_client3d_frame tavrin demo_area_builder)
