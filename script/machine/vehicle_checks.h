// script/machine/vehicle_checks.h: the vehicle record a script hands to an
// avatar's client (944 bytes, laid out as scripts declare it): the range
// of every bounded field, and the job that carries it.
//
// Threads: any; send_control_vehicle on the channel-6 thread.
#pragma once
#include <cstdint>
#include <string>

namespace tavrin::script {

constexpr uint32_t vehicle_record_size = 944;
constexpr uint32_t control_vehicle_event_size = 4 + vehicle_record_size;

// 0 for an inactive record (nothing is checked) or one whose fields are all
// within their ranges; else -1 and the error line of the first field out of
// range. A NaN is out of every range; an infinite or NaN rotating-mesh
// radius or mesh rotation fails with "error: bad vehicle_parameters\n".
int32_t check_vehicle_parameters(const uint8_t record[vehicle_record_size], std::string& error_line);

// EVENT_TYPE_CONTROL_VEHICLE with the record, on channel 2.
void send_control_vehicle(uint32_t session, const uint8_t record[vehicle_record_size]);

}  // namespace tavrin::script
