/*
 * Handles two requests of a domain owner: giving up an area and moving it to another domain. Both
 * read the area from the job, open a request frame, look up the domain that holds the area and
 * check the requester's rank. If the check fails, the frame is dropped before any row is changed.
 * Otherwise the batch is begun first, and then the rows are changed and the owner change or
 * release is carried out.
 */
#include "server/world/land_requests.h"

#include <cstring>

#include "foundation/bytes.h"
#include "foundation/program_error.h"
#include "protocol/jobs_land.h"
#include "server/core/row_access.h"
#include "server/core/server_database.h"
#include "server/core/sessions.h"
#include "server/services/domain_notices.h"
#include "server/services/member_roles.h"
#include "server/core/tables/layout_area_quotas.h"
#include "server/core/tables/layout_nlq.h"
#include "server/world/area_quotas.h"
#include "server/world/area_release.h"
#include "server/world/domain_records.h"
#include "server/world/object_request_frame.h"
#include "transport/job_types.h"

namespace tavrin {

namespace {

constexpr int8_t owner_rank = 6;

// The area of REQUEST_TYPE_ABANDON_AREA and REQUEST_TYPE_REASSIGN_AREA.
static_assert(request_abandon_area::area == request_reassign_area::area);
uint16_t requested_area(const uint8_t* job) {
  return make_area(job[request_abandon_area::area], job[request_abandon_area::area + 1]);
}

// Domain 0 is refused before the membership lookup, so an area for which find_area_quota gives 0
// cannot be abandoned or reassigned, nor can an area be moved to domain 0.
bool owns(uint32_t session, uint32_t domain_id) {
  return domain_id != 0 &&
         is_domain_member(session_of(session).at(session_signature), domain_id) == owner_rank;
}

// The installation of the session gets one area allowance back, up to 128.
void return_area_allowance(uint32_t session) {
  uint8_t nlq[nlq_row_size] = {};
  std::memcpy(nlq + nlq_serial, session_of(session).at(session_serial), 16);
  if (!find_row(server_tables[table_nlq], nlq, sizeof nlq, search_equal, "PRIMARY"))
    program_error("treat_request_abandon_area: the installation's quota row is missing");
  const int32_t allowed = get_i32le(nlq + nlq_areas_allowed);
  // 127 becomes 128, while a value of 128 or more stays as it is; an installation with 200 keeps
  // 200.
  if (allowed < max_areas_allowed_returned) put_i32le(nlq + nlq_areas_allowed, allowed + 1);
  update_row(server_tables[table_nlq], nlq, sizeof nlq, "PRIMARY");
}

void set_area_domain(uint16_t area, uint32_t domain_id) {
  uint8_t row[area_quota_size];
  // Reading the full row first keeps its other columns intact when the changed row is written
  // back.
  if (!read_area_row(area, row)) program_error("treat_request_reassign_area: the area has no row");
  put_u32le(row + area_quota_domain_id, domain_id);
  update_row(server_tables[table_area_quotas], row, sizeof row, "area");
}

}  // namespace

int32_t treat_request_abandon_area(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint16_t area = requested_area(job);
  object_request_frame frame(channel, session, REQUEST_TYPE_ABANDON_AREA);
  if (!owns(session, find_area_quota(area))) return frame.drop(), 0;
  frame.begin_batch();
  free_area(area);
  return_area_allowance(session);
  return 0;
}

int32_t treat_request_reassign_area(uint8_t channel, uint32_t session, const uint8_t* job) {
  const uint16_t area = requested_area(job);
  const uint32_t new_domain = get_u32le(job + request_reassign_area::domain_id);
  object_request_frame frame(channel, session, REQUEST_TYPE_REASSIGN_AREA);
  // Must be read before set_area_domain overwrites it: the ownership check and the later
  // domain_lost_area call both need the previous holder.
  const uint32_t old_domain = find_area_quota(area);
  // Both domains are checked, so an owner can neither take land from a domain he does not own nor
  // push it onto one.
  if (!owns(session, old_domain) || !owns(session, new_domain)) return frame.drop(), 0;
  frame.begin_batch();
  set_area_domain(area, new_domain);
  change_area_owner_and_notify(area, new_domain);
  // An area given back to the domain that holds it costs that domain nothing.
  if (new_domain != old_domain) domain_lost_area(area, old_domain);
  return 0;
}

}  // namespace tavrin
