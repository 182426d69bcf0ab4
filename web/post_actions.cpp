/*
 * Turns the path of a POST request into one call of the code that does the work, after the access
 * checks. serve_post_action deals with the two fixed paths itself and splits a domain path into a
 * number and a sub-path. It tests the domain's visibility in one short transaction, then opens a
 * second one, in which run_forum_action looks the sub-path up in a constant table. The table holds
 * small adapters, because the actions take different arguments.
 */
#include "web/post_actions.h"

#include <string>

#include "web/web_transaction.h"
#include "web/action_parameters.h"
#include "web/forum_messages.h"
#include "web/guest_names.h"
#include "web/handler_state.h"
#include "web/minichat_post.h"
#include "web/moderation.h"
#include "web/panels.h"
#include "web/picture_uploads.h"
#include "web/portal_pages.h"
#include "web/request_parameters.h"

namespace tavrin {

namespace {

constexpr size_t query_number_capacity = 12;

// One action of a domain, run inside its own transaction.
using domain_action = void (*)(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                               const http_request& request);

// sub_path keeps its leading slash, as parse_domain_path leaves it: "/domain12/addpanel.html" is
// looked up as "/addpanel.html".
struct action_route {
  const char* sub_path;
  domain_action run;
};

const action_route action_routes[] = {
    {"/addpanel.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) { add_panel(h, d, r); }},
    {"/movepanel.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) { move_panel(h, d, r); }},
    {"/deletepanel.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) { delete_panel(h, d, r); }},
    {"/modifypanel.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) { modify_panel(h, d, r); }},
    {"/newmessage.html",
     [](uint32_t h, tcp_handler& c, uint32_t d, const http_request& r) {
       // p and d are read from the query here and handed over as numbers; the other routes pass
       // the request on unread.
       post_message(h, c, d, query_unsigned(r, "p", query_number_capacity),
                    query_unsigned(r, "d", query_number_capacity), r);
     }},
    {"/delete_discussion.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) {
       delete_discussion(h, d, r);
     }},
    {"/close_discussion.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) {
       // Closing and reopening share one function: 1 closes, 0 reopens.
       set_discussion_closed(h, d, r, 1);
     }},
    {"/reopen_discussion.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) {
       set_discussion_closed(h, d, r, 0);
     }},
    {"/delete_message.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) {
       delete_forum_message(h, d, r);
     }},
    {"/signal_message.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) { signal_message(h, d, r); }},
    {"/designal_message.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) {
       designal_message(h, d, r);
     }},
    {"/bann_user.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) {
       set_web_user_banned(h, d, r, 1);
     }},
    {"/unbann_user.html",
     [](uint32_t h, tcp_handler&, uint32_t d, const http_request& r) {
       set_web_user_banned(h, d, r, 0);
     }},
};

constexpr char upload_sub_path[] = "/uploadpicture.html";

}  // namespace

void serve_post_action(uint32_t handler, tcp_handler& connection, http_path path_text,
                       http_request& request) {
  http_handler_state& state = handler_state(handler);
  if (state.restricted || state.ban_listed) return;
  str_desc path(path_text);
  if (path == "/jchat.html") {
    std::u16string_view name(state.display_name.data(), state.display_name.size());
    // The name ends at the first zero unit; without one, find gives npos and the whole buffer is
    // kept.
    name = name.substr(0, name.find(u'\0'));
    return serve_minichat_post(handler, connection, path_text, request, name);
  }
  if (path == "/login1.html") {
    if (!state.has_account) name_guest(handler, request);
    return;
  }
  if (path.substr(0, 7) != "/domain") return;
  std::string sub_path;
  uint32_t domain_id = parse_domain_path(path, sub_path);
  // 0 stands for a refused path, so no action ever runs for domain 0.
  if (domain_id == 0) return;
  {
    // The braces end this transaction before the upload or the action opens its own.
    web_transaction transaction;
    if (!is_domain_group_visible(handler, domain_id)) return;
  }
  if (sub_path == upload_sub_path) return upload_picture(handler, connection, request);
  web_transaction transaction;
  run_forum_action(handler, connection, domain_id, sub_path, request);
}

// Compares the whole sub-path, case included. True means that an action ran, not that it
// succeeded, since the routes return nothing. Visibility is not tested here, so the caller does
// that first, as serve_post_action does.
bool run_forum_action(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                      str_desc sub_path, const http_request& request) {
  for (const action_route& route : action_routes) {
    if (sub_path != route.sub_path) continue;
    route.run(handler, connection, domain_id, request);
    return true;
  }
  return false;
}

}  // namespace tavrin
