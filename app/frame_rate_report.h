// app/frame_rate_report.h: the client's [test] key of "tavrin.ini" that
// traces its frame rate, read in every build (an optimised client can be
// measured as it is shipped):
//
//   frame_report = yes   one trace line per counted second:
//                        "info: frames <n> draws <d> translucent <t> vertices <v>"
//                        (the frames of that second, then the main pass of
//                        its last frame); on the null host the view is
//                        then drawn off-screen, as a test's would be
#pragma once
#include "foundation/str_desc.h"
#include "graphics/passes/frame_end.h"

namespace tavrin {

bool frame_report_wanted(str_desc settings_file);
void bind_frame_rate_report(frame_end_hooks& hooks, str_desc settings_file);

}  // namespace tavrin
