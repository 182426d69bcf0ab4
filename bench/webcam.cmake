# libjpeg-turbo is the reference here; the program links it for JPEG files only.
# libswscale (libswscale-dev) is the reference of the camera conversion, for
# this benchmark only.
find_package(JPEG REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BENCH_SWSCALE REQUIRED IMPORTED_TARGET libswscale libavutil)
tavrin_add_bench(bench_webcam LIBS tavrin_webcam JPEG::JPEG PkgConfig::BENCH_SWSCALE)
# The broadcaster load runs the webcam session module.
target_link_libraries(bench_webcam PRIVATE tavrin_webcam_session tavrin_pinned_fonts)
# The camera converters alone, without the capture thread's library.
target_sources(bench_webcam PRIVATE ${PROJECT_SOURCE_DIR}/webcam/capture/camera_frames.cpp
                                    ${PROJECT_SOURCE_DIR}/webcam/capture/camera_scaling.cpp)
