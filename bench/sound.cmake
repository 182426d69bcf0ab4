# bench_sound: the positional mixer over 64 playing sources beside SDL2's
# SDL_MixAudioFormat mixing the same sources, and the object-sound decoder
# of a 90 s sound beside the bare opus_decode loop over its packets.
find_library(TAVRIN_BENCH_OPUS opus REQUIRED)
tavrin_add_bench(bench_sound LIBS tavrin_audio_positional ${TAVRIN_BENCH_OPUS})
