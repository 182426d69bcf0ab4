/*
 * Records webcam requests as text notes and keeps, under one lock, the last scale and quality set
 * for a connection, which a reader gets back as a copy.
 */
#include "webcam/capture/webcam_session_stand_ins.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>

#include "client/core/client_stand_ins.h"

namespace tavrin {

namespace {

std::mutex params_lock;
std::map<int32_t, webcam_view_params> params_by_connection;

}  // namespace

void send_start_stop_webcam(uint8_t on) { note_stand_in_call("send_start_stop_webcam(" + std::to_string(on) + ")"); }

void set_webcam_view_params(int32_t connection, int32_t scale, int32_t quality) {
  {
    std::lock_guard<std::mutex> hold(params_lock);
    params_by_connection[connection] = {scale, std::clamp(quality, 0, 80)};
  }
  // Noted after the lock is released and with the quality as passed: 95 is stored as 80 but noted
  // as 95.
  note_stand_in_call("set_webcam_view_params(" + std::to_string(connection) + ", " + std::to_string(scale) + ", " +
                     std::to_string(quality) + ")");
}

webcam_view_params webcam_view_params_of(int32_t connection) {
  std::lock_guard<std::mutex> hold(params_lock);
  auto found = params_by_connection.find(connection);
  return found == params_by_connection.end() ? webcam_view_params{} : found->second;
}

}  // namespace tavrin
