// A sound device runs on a thread of SDL's with a small stack, which also
// holds every thread-local variable of the program: with everything the
// program links, that thread still starts (over SDL's dummy driver).
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/audio.h"

namespace tavrin {
namespace {

TEST(AudioThreads, ADeviceOpensWithEverythingTheProgramLinks) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  const audio_pcm_format format;
  const audio_device output = open_audio_output(-1, format);
  EXPECT_NE(output, no_audio_device) << audio_error_text();
  close_audio_device(output);
  stop_audio_subsystem();
  ::unsetenv("SDL_AUDIODRIVER");
}

}  // namespace
}  // namespace tavrin
