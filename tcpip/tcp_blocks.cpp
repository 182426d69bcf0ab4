/*
 * Moves whole blocks over a TCP connection: a call succeeds only when every byte has gone through,
 * and otherwise ends on an error, a stop or its deadline. Both writers share one send loop, but
 * CS_write can be diverted into a reply buffer. For that, begin_reply_buffer comes first, CS_write
 * then collects, flush_reply sends everything as one block, and end_reply_buffer returns to direct
 * writing.
 */
#include "tcpip/tcp_blocks.h"

#include "foundation/trace.h"
#include "tcpip/tcp_deadline.h"

namespace tavrin {

namespace {

enum class block_end { sent, broken, failed, timed_out };

struct block_result {
  block_end end;
  int code;
};

// Sends the whole buffer before the deadline fixed at the call's start.
block_result send_all(tcp_handler& handler, str_desc data, uint32_t seconds) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
  uint32_t total = uint32_t(data.size()), sent = 0;
  if (total == 0) return {block_end::sent, 0};
  // Fixed once, so partial progress does not extend the time allowed.
  uint32_t deadline = tcp_deadline_after(tcp_now_ms(), seconds);
  for (;;) {
    int rc = TCP_send(handler, total, bytes, sent);
    // Completeness is tested before the return code, so a block that is fully sent counts as
    // success whatever the code says.
    if (sent >= total) return {block_end::sent, 0};
    if (rc == socket_connection_broken) return {block_end::broken, rc};
    if (rc < 0) return {block_end::failed, rc};
    // A raised stop shares the timed_out result, even with an unlimited wait.
    if (stop_raised(handler) ||
        (!tcp_wait_unlimited(seconds) && tcp_deadline_passed(tcp_now_ms(), deadline)))
      return {block_end::timed_out, 0};
    TCP_wait_send_room(handler, seconds);
  }
}

}  // namespace

int CS_write(tcp_handler& handler, str_desc data, uint32_t seconds) {
  if (handler.reply_buffer) {
    handler.reply_buffer->append(data);
    // The time limits add up: writes of 10 and 20 seconds give the flush 30.
    handler.reply_seconds += seconds;
    return 0;
  }
  block_result r = send_all(handler, data, seconds);
  switch (r.end) {
    case block_end::sent:
      return 0;
    case block_end::broken:
      write_trace("error: CS_write() cancelled by broken connection\n");
      return -1;
    case block_end::failed:
      write_trace("error: CS_write() returned error %d\n", r.code);
      return -1;
    case block_end::timed_out:
      write_trace("error: CS_write() cancelled after waiting %u secs\n", seconds);
      return -1;
  }
  return -1;
}

// Bypasses the reply buffer, so these bytes go out ahead of any still collected there, and reports
// failures only when the handler's trace is on.
int write_tcpip_block(tcp_handler& handler, str_desc data, uint32_t seconds) {
  block_result r = send_all(handler, data, seconds);
  if (r.end == block_end::sent) return 0;
  if (handler.trace) {
    if (r.end == block_end::broken)
      write_trace("handler %d : write cancelled by broken connection\n", handler.index);
    else if (r.end == block_end::failed)
      write_trace("error: handler %d : write_tcpip_block() returned %d\n", handler.index, r.code);
    else
      write_trace("handler %d : write cancelled after waiting %u secs\n", handler.index, seconds);
  }
  return -1;
}

// Returns 0 only with all `length` bytes read, at once when that is 0. After -1 the buffer may
// hold part of the block.
int read_tcpip_block(tcp_handler& handler, uint32_t length, uint8_t* buffer, uint32_t seconds) {
  uint32_t received = 0;
  uint32_t deadline = tcp_deadline_after(tcp_now_ms(), seconds);
  while (received < length) {
    int rc = TCP_receive(handler, length, buffer, received);
    if (received >= length) break;
    if (rc < 0) {
      if (handler.trace) {
        if (rc == socket_connection_broken)
          write_trace("handler %d : read cancelled by broken connection\n", handler.index);
        else
          write_trace("error: handler %d : TCP_receive() returned %d\n", handler.index, rc);
      }
      return -1;
    }
    if (stop_raised(handler) ||
        (!tcp_wait_unlimited(seconds) && tcp_deadline_passed(tcp_now_ms(), deadline))) {
      if (handler.trace)
        write_trace("handler %d : read cancelled after waiting %u secs\n", handler.index, seconds);
      return -1;
    }
    TCP_wait_event(handler, seconds);
  }
  return 0;
}

// The string stays the caller's and must live until end_reply_buffer; text already in it is sent
// with the reply.
void begin_reply_buffer(tcp_handler& handler, std::string& reply) {
  handler.reply_buffer = &reply;
  handler.reply_seconds = 0;
}

// Sends nothing: bytes not flushed before stay in the caller's string.
void end_reply_buffer(tcp_handler& handler) {
  handler.reply_buffer = nullptr;
  handler.reply_seconds = 0;
}

int flush_reply(tcp_handler& handler) {
  std::string* reply = handler.reply_buffer;
  if (!reply || reply->empty()) return 0;
  uint32_t seconds = handler.reply_seconds;
  handler.reply_buffer = nullptr;  // the bytes go out through CS_write itself
  int rc = CS_write(handler, *reply, seconds);
  handler.reply_buffer = reply;
  // Cleared after a failed write too, so a later flush does not send the same bytes again.
  reply->clear();
  handler.reply_seconds = 0;
  return rc;
}

}  // namespace tavrin
