// The transport's trace lines (job lines, net thread lines) in a real trace
// file: every line carries its date and time, and so does the line after.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "sim_link.h"
#include "tests/support/text_shape.h"
#include "transport/job_trace.h"
#include "transport/net_thread.h"
#include "transport/test_datagram_port.h"
#include "transport/trace_text.h"

namespace tavrin {
namespace {

// Splits on "\r\n" and drops the terminators. For "a\r\nb\r\n" start moves 0, 3, 6 and ends equal
// to the size; an unterminated tail is not returned but fails the check below, and empty text
// gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  EXPECT_EQ(start, text.size()) << "the file ends with a whole line";
  return lines;
}

TEST(TraceLines, JobAndNetLinesKeepTheirStamp) {
  scratch_folder folder;
  const std::string path = folder.path() + "/tavrin_server.tra";
  open_trace(path, trace_size_limit, true, true, true);

  // The 22 bytes here and channel 2 below reappear as size=22 and channel=2 in the first expected
  // line.
  std::vector<uint8_t> login(22, 0);
  put_u32le(login.data(), 2000010);  // REQUEST_TYPE_CLIENT_LOGIN
  trace_job(true, false, 0, 2, login.data(), login.size(), 0);
  connection_table table;
  test_datagram_port port;
  net_engine engine(table, port, folder.path());  // the engine's own trace sink
  // Three bytes are too few for a frame, so the pass below logs the warning with this sender's
  // address and port.
  port.inject(make_ipv4_mapped(192, 0, 2, 7), 4000, {1, 2, 3});
  engine.run_pass();
  // One call carries two lines, and each must get its own stamp.
  write_trace_text("first of two\nsecond of two\n");
  write_trace("info: %s\n", "the line after");

  std::string text;
  // Read while the trace is still open, so the lines must reach the file without waiting for
  // close.
  ASSERT_EQ(read_whole_file(path, text), 0);
  process_trace().close();
  std::vector<std::string> lines = lines_of(text);
  const std::string stamp = "##/##/## ##:##:##.### : ";
  const std::vector<std::string> expected = {
      "channel=2  session=0  size=22     begin   REQUEST_TYPE_CLIENT_LOGIN",
      "net warning: ignore short incoming frame from 192.0.2.7:4000",
      "first of two",
      "second of two",
      "info: the line after",
  };
  // Stops on a mismatch, which keeps expected[i] in range below.
  ASSERT_EQ(lines.size(), expected.size()) << text;
  for (size_t i = 0; i < lines.size(); ++i) {
    ASSERT_TRUE(test::starts_with_shape(lines[i], stamp)) << lines[i];
    EXPECT_EQ(lines[i].substr(stamp.size()), expected[i]);
  }
}

}  // namespace
}  // namespace tavrin
