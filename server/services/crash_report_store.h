// server/services/crash_report_store.h: the reports that clients send after a
// crash (EVENT_TYPE_GET_CRASH_REPORT on channel 6).
//
// With storage on (create_crash_report_folder, foundation/crash_report.h)
// each report becomes one file "CRASH-REPORTS/YYYYMMDD.hhmmss.N.txt" (local
// time; N counts the reports of this process from 0) that begins with
// "userid=<avatar name>\r\n"; its length is kept at offset 1996 of the
// sender's account, so that the next login tells the client which report the
// server already has. Only a logged-in session may send, one report per
// session, of at most 1,048,576 bytes.
//
// Threads: the channel-6 thread; the account update is one transaction.
#pragma once
#include <cstdint>

namespace tavrin {

constexpr uint32_t crash_report_text_limit = 1048576;

// Job: u32 type, u32 text length n, n bytes. -1 (disconnect): a job whose
// length field does not match its size, a session not logged in, or a text
// above the limit; 0 otherwise (also when the report is dropped: storage
// off, or a second report of the session).
int32_t store_crash_report(uint8_t channel, uint32_t session, uint32_t size, const uint8_t* job);

}  // namespace tavrin
