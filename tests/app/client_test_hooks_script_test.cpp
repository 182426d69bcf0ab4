/*
 * Checks how a test script's text becomes a list of steps. Each line gives one step with its
 * action, its operands and its line number, while comments and blank lines give none. An empty
 * error means that the whole text was understood; otherwise the steps end before the line that the
 * error names.
 */
#include "app/client_test_hooks_script.h"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(ClientTestScript, EachCommandLineBecomesItsStep) {
  // The text mixes "\r\n" with "\n" and ends without a line break, and neither may show up in a
  // step's text.
  parsed_script script = parse_test_script(
      "# a comment\n"
      "wait info: state IN_WORLD\r\n"
      "\n"
      "wait_chat Bert shouts hi there\n"
      "wait_dialog 1000\n"
      "type /shout hi there\n"
      "key Enter\n"
      "key F12\n"
      "click 4 102\n"
      "wait_file /tmp/a b/ready\n"
      "wait_person Bert\n"
      "wait_gone Bert\n"
      "dump 5 /tmp/a b/people.png\n"
      "pick You chose 0");
  ASSERT_EQ(script.error, "");
  ASSERT_EQ(script.steps.size(), 12u);
  EXPECT_EQ(script.steps[0].action, script_action::wait_trace);
  EXPECT_EQ(script.steps[0].text, "info: state IN_WORLD");
  EXPECT_EQ(script.steps[0].line, 2);
  EXPECT_EQ(script.steps[1].action, script_action::wait_chat);
  EXPECT_EQ(script.steps[1].text, "Bert shouts hi there");
  EXPECT_EQ(script.steps[2].action, script_action::wait_dialog);
  EXPECT_EQ(script.steps[2].dialog_id, 1000);
  EXPECT_EQ(script.steps[3].action, script_action::type);
  EXPECT_EQ(script.steps[3].text, "/shout hi there");
  // The key names turn into Windows virtual-key codes: 0x0D is Enter and 0x7B is F12.
  EXPECT_EQ(script.steps[4].virtual_key, 0x0D);
  EXPECT_EQ(script.steps[5].virtual_key, 0x7B);
  EXPECT_EQ(script.steps[6].action, script_action::click);
  EXPECT_EQ(script.steps[6].dialog_id, 4);
  EXPECT_EQ(script.steps[6].control_id, 102);
  EXPECT_EQ(script.steps[6].line, 9);
  EXPECT_EQ(script.steps[7].action, script_action::wait_file);
  EXPECT_EQ(script.steps[7].text, "/tmp/a b/ready");
  EXPECT_EQ(script.steps[8].action, script_action::wait_person);
  EXPECT_EQ(script.steps[9].action, script_action::wait_gone);
  EXPECT_EQ(script.steps[9].text, "Bert");
  EXPECT_EQ(script.steps[10].action, script_action::dump);
  // Only the number is split off; the rest of the line is the path, so it may contain spaces.
  EXPECT_EQ(script.steps[10].dialog_id, 5);
  EXPECT_EQ(script.steps[10].text, "/tmp/a b/people.png");
  EXPECT_EQ(script.steps[11].action, script_action::pick);
  EXPECT_EQ(script.steps[11].text, "You chose 0");
}

TEST(ClientTestScript, TheViewCommandsBecomeTheirSteps) {
  parsed_script script = parse_test_script(
      "wait settled\n"
      "wait settled down\n"
      "dump_frame\n"
      "dump_frame /tmp/a b/frame.png\n"
      "click_at 320 12\n"
      "hold Up 1000\n"
      "gpu_report\n"
      "close\n"
      "own_place\n");
  ASSERT_EQ(script.error, "");
  ASSERT_EQ(script.steps.size(), 9u);
  EXPECT_EQ(script.steps[0].action, script_action::wait_settled);
  EXPECT_EQ(script.steps[1].action, script_action::wait_trace) << "any other text is a trace wait";
  EXPECT_EQ(script.steps[1].text, "settled down");
  EXPECT_EQ(script.steps[2].action, script_action::dump_frame);
  // The path is optional for dump_frame, and leaving it out gives an empty text, not an error.
  EXPECT_EQ(script.steps[2].text, "");
  EXPECT_EQ(script.steps[3].text, "/tmp/a b/frame.png");
  EXPECT_EQ(script.steps[4].action, script_action::click_at);
  EXPECT_EQ(script.steps[4].x, 320);
  EXPECT_EQ(script.steps[4].y, 12);
  EXPECT_EQ(script.steps[5].action, script_action::hold);
  EXPECT_EQ(script.steps[5].virtual_key, 0x26);
  // A hold step has no position, so its number, 1000 here, travels in y.
  EXPECT_EQ(script.steps[5].y, 1000);
  EXPECT_EQ(script.steps[6].action, script_action::gpu_report);
  EXPECT_EQ(script.steps[7].action, script_action::close);
  EXPECT_EQ(script.steps[8].action, script_action::own_place);
}

TEST(ClientTestScript, TheFirstLineNotUnderstoodStopsTheScriptAndIsNamed) {
  // Operands must be whole and not negative, so "1e3" and "-4" fail. Case and leading spaces
  // matter, and a command without operands accepts nothing after its name.
  const char* const bad_lines[] = {"wait",        "type",      "key Return", "key F13",   "key F0",
                                   "click 4",     "click 4 x", "click -4 2", "wait_dialog", "wait_dialog 1e3",
                                   "press Enter", "Wait x",    " wait x",    "wait_file", "wait_gone",
                                   "dump 5",      "dump 0 x",  "dump x y", "pick",
                                   "click_at 3",  "click_at x 3", "hold Up",  "hold Up x", "hold Nope 10",
                                   "close now",   "gpu_report x", "click_at 320 -1",
                                   "own_place 1"};
  for (const char* bad : bad_lines) {
    // The bad line stands between two good ones: the Tab before it is kept as the single step, and
    // the Enter after it is never reached.
    parsed_script script = parse_test_script(std::string("key Tab\n") + bad + "\nkey Enter\n");
    EXPECT_EQ(script.steps.size(), 1u) << bad;
    EXPECT_EQ(script.error, std::string("line 2 is not understood: ") + bad) << bad;
  }
}

}  // namespace
}  // namespace tavrin
