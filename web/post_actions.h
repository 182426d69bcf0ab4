// web/post_actions.h: the POST action hook. In this order: a restricted or
// ban-listed visitor gets nothing; "/jchat.html" goes to the mini-chat;
// "/login1.html" names a guest; then "/domain<n>/<action>" runs the forum
// action of that exact name when the domain's group is visible to the
// visitor, each in a transaction of its own (the upload opens its own).
// Any other path, or a refusal, answers an empty body.
//
//   addpanel movepanel deletepanel modifypanel      web/panels.h
//   newmessage (query p and d)                       web/forum_messages.h
//   delete_discussion close_discussion reopen_discussion delete_message
//   signal_message designal_message bann_user unbann_user  web/moderation.h
//   uploadpicture                                    web/picture_uploads.h
//
// Connection threads.
#pragma once
#include <cstdint>

#include "foundation/str_desc.h"
#include "tcpip/tcp_connection.h"
#include "web/http_server_config.h"

namespace tavrin {

void serve_post_action(uint32_t handler, tcp_handler& connection, http_path path,
                       http_request& request);

// The forum action of a domain's sub-path, inside the caller's
// transaction (not the upload, which opens its own); false when the
// sub-path names none.
bool run_forum_action(uint32_t handler, tcp_handler& connection, uint32_t domain_id,
                      str_desc sub_path, const http_request& request);

}  // namespace tavrin
