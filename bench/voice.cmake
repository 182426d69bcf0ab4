# libopus is both the codec under the rings and the mixer and the reference.
find_library(TAVRIN_OPUS_LIBRARY opus REQUIRED)
tavrin_add_bench(bench_voice LIBS tavrin_server_voice tavrin_audio ${TAVRIN_OPUS_LIBRARY})
