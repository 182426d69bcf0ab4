/*
 * Checks the table of job types and the trace lines written about jobs. The table test walks every
 * row once, collecting names, codes and counts per channel, and looks each code up again through
 * find_job_type. The trace test builds jobs whose first four bytes are the type, little-endian,
 * and compares whole lines, so a change of spacing fails too.
 */
#include "transport/job_types.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "foundation/bytes.h"
#include "transport/job_trace.h"

namespace tavrin {
namespace {

TEST(JobTypes, TableIsConsistent) {
  std::set<std::string_view> names;
  std::set<uint32_t> codes;
  uint32_t per_channel[8] = {};
  for (size_t i = 0; i < job_type_count; ++i) {
    const job_type_row& row = job_type_table[i];
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    EXPECT_TRUE(codes.insert(row.code).second) << row.code;
    EXPECT_TRUE(row.name.starts_with("REQUEST_TYPE_") || row.name.starts_with("EVENT_TYPE_") ||
                row.name.starts_with("REPLY_TYPE_"))
        << row.name;
    // ASSERT and not EXPECT: the channel taken from the code indexes the eight counters on the
    // next line.
    ASSERT_LT(row.code, 8000000u);
    ++per_channel[job_type_channel(row.code)];
    // Compares pointers, so the lookup must return the table's own row.
    EXPECT_EQ(find_job_type(row.code), &row);
    // Ascending, except that 6500935 follows 6500940.
    if (i > 0 && row.code != 6500935) {
      EXPECT_GT(row.code, job_type_table[i - 1].code) << row.name;
    }
  }
  // The counts add up to 270 rows. A new job type must raise its channel's count here, and the
  // highest code below if it becomes the last row.
  const uint32_t expected[8] = {17, 1, 52, 7, 44, 0, 112, 37};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(per_channel[c], expected[c]) << "channel " << c;
  EXPECT_EQ(job_type_table[job_type_count - 1].code, 7005401u);
  EXPECT_EQ(uint32_t(REQUEST_TYPE_MOVE_OBJECT), 6500400u);
  EXPECT_EQ(uint32_t(EVENT_TYPE_GIVE_SIMPLE_ITEM_TO_USER_INVENTORY), 6500935u);
  EXPECT_EQ(uint32_t(EVENT_TYPE_UPDATE_MESH_TEXTURE_SIGNATURE), 6000935u);
  EXPECT_EQ(find_job_type(6500401), nullptr);
}

std::string job_of_type(uint32_t type, size_t size) {
  std::string job(size, '\0');
  put_u32le(job.data(), type);
  return job;
}

TEST(JobTrace, LinesFollowTheFixedLayout) {
  struct row {
    bool is_client, is_begin, is_put;
    int32_t session;
    uint32_t channel, type;
    size_t size;
    uint32_t elapsed;
    const char* line;
  } rows[] = {
      {true, true, true, 0, 6, 6500400, 28, 0,
       "channel=6  size=28       put_job request_type_move_object\n"},
      {false, true, true, 0, 6, 6500400, 28, 0,
       "channel=6  session=0  size=28       put_job request_type_move_object\n"},
      {false, true, false, 17, 2, 2000010, 300, 0,
       "channel=2  session=17  size=300    begin   REQUEST_TYPE_CLIENT_LOGIN\n"},
      {false, false, false, 17, 2, 2000010, 300, 42,
       "channel=2  session=17              end     REQUEST_TYPE_CLIENT_LOGIN  (42 msecs)\n"},
      {true, true, false, 3, 7, 7005401, 8, 0,
       "channel=7  session=3  size=8      begin   EVENT_TYPE_GET_LAG_INFO\n"},
      // Frequent types are never traced.
      {true, true, true, 1, 0, 1000, 40, 0, ""},
      {false, false, false, 1, 0, 3000, 40, 5, ""},
      {false, true, false, 1, 7, 7004021, 40, 0, ""},
      // Unknown types and short jobs.
      {false, true, true, 4, 6, 6500401, 8, 0, "error: job with untranslated type 6500401\n"},
      {false, true, true, 4, 6, 0, 3, 0,
       "channel=6  session=4  size=3     put_job\nerror: job has size < 4\n"},
      {true, true, false, 0, 6, 0, 0, 0,
       "channel=6  session=0  size=0     receive_job\nerror: job has size < 4\n"},
  };
  // A client's put line leaves out the session, and end lines give the elapsed time in place of
  // the size. An unknown type replaces the line with an error, a short job adds an error after it,
  // and a frequent type gives an empty string.
  for (const row& r : rows) {
    std::string job = job_of_type(r.type, r.size);
    EXPECT_EQ(format_job_trace(r.is_client, r.is_begin, r.is_put, r.session, r.channel,
                               reinterpret_cast<const uint8_t*>(job.data()), job.size(),
                               r.elapsed),
              r.line);
  }
}

}  // namespace
}  // namespace tavrin
