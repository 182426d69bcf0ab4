#include "server/core/core_bindings.h"

#include "server/core/avatar_requests.h"
#include "server/core/ban_list.h"
#include "server/core/chat_relay.h"
#include "server/core/crash_report_store.h"
#include "server/core/dispatch_keep_alive.h"
#include "server/core/domain_export.h"
#include "server/core/domain_requests.h"
#include "server/core/executable_distribution.h"
#include "server/core/home_servers.h"
#include "server/core/intertavrin_messages.h"
#include "server/core/listeners.h"
#include "server/core/login_handshake.h"
#include "server/core/server_links.h"
#include "server/core/server_journal.h"
#include "server/core/url_list.h"
#include "server/core/webcam_relay.h"
#include "server/core/website_pages.h"

namespace tavrin {

void bind_core_rows(dispatch_table& table) {
  table.bind_peer_check(dispatch_peer::server, is_polled_server_connection);
  table.bind(REQUEST_TYPE_STATISTICS_KEEP_ALIVE, treat_request_statistics_keep_alive);
  table.bind(REQUEST_TYPE_CLIENT_LOGIN, treat_request_client_login);
  table.bind(REQUEST_TYPE_CLIENT_LOGIN_FOR_32BIT_VERSION, treat_request_client_login);
  table.bind(REQUEST_TYPE_PUBLIC_KEY, treat_request_public_key);
  table.bind(REQUEST_TYPE_RESPONSE, treat_request_response);
  table.bind(REQUEST_TYPE_LEAVE_AREAS, treat_request_leave_areas);
  table.bind(REQUEST_TYPE_ENTER_DOMAIN, treat_request_enter_domain);
  table.bind(REQUEST_TYPE_LEAVE_DOMAIN, treat_request_leave_domain);
  table.bind(EVENT_TYPE_GET_CRASH_REPORT, store_crash_report);
  table.bind(REQUEST_TYPE_GET_CLIENT_EXECUTABLE, treat_request_get_client_executable);
  table.bind(REQUEST_TYPE_GET_CLIENT_EXECUTABLE2, treat_request_get_client_executable2);
  table.bind(REQUEST_TYPE_PUT_CLIENT_EXECUTABLE, treat_request_put_client_executable);
  table.bind(REQUEST_TYPE_CHEATOUT, treat_request_cheatout);
  table.bind(REQUEST_TYPE_CANCEL_BLOCKING, treat_request_cancel_blocking);
  table.bind(REQUEST_TYPE_PUT_PHOTO2, treat_request_put_photo2);
  table.bind(REQUEST_TYPE_VOICE_VOLUME, treat_request_voice_volume);
  table.bind(REQUEST_TYPE_SET_VOICE_BROADCASTER_VOLUME, treat_request_set_voice_broadcaster_volume);
  table.bind(REQUEST_TYPE_EVENT_TOUCH, treat_request_event_touch);
  table.bind(REQUEST_TYPE_EVENT_CLICK_AVATAR, treat_request_event_click_avatar);
  table.bind(REQUEST_TYPE_EVENT_COLLISION, treat_request_event_collision);
  table.bind(REQUEST_TYPE_MENU_SELECTED, treat_request_menu_selected);
  table.bind(REQUEST_TYPE_CONTROL_KEYS, treat_request_control_keys);
  table.bind(REQUEST_TYPE_CAMERA_FOCUS, treat_request_camera_focus);
  table.bind(REQUEST_TYPE_SEND_BAN_LIST, treat_request_send_ban_list);
  table.bind(REQUEST_TYPE_ASK_RELAY_IMAGE, treat_request_ask_relay_image);
  table.bind(REPLY_TYPE_RELAY_IMAGE, treat_reply_relay_image);
  table.bind(REQUEST_TYPE_SEND_PUBLIC_CHAT_LINE, treat_request_send_public_chat_line);
  table.bind(REQUEST_TYPE_GET_AREA_INFO, treat_request_get_area_info);
  table.bind(REQUEST_TYPE_GET_MY_DOMAINS, treat_request_get_my_domains);
  table.bind(REQUEST_TYPE_RENT_AREA, treat_request_rent_area);
  table.bind(REQUEST_TYPE_GET_DOMAIN_INFO, treat_request_get_domain_info);
  table.bind(REQUEST_TYPE_PUT_DOMAIN_INFO, treat_request_put_domain_info);
  table.bind(REQUEST_TYPE_CHANGE_MEMBER_RANK, treat_request_change_member_rank);
  table.bind(REQUEST_TYPE_ADD_MEMBER, treat_request_add_member);
  table.bind(REQUEST_TYPE_DELETE_MEMBER, treat_request_delete_member);
  table.bind(REQUEST_TYPE_PAY_RENT, treat_request_pay_rent);
  table.bind(REQUEST_TYPE_URL_LIST, treat_request_url_list);
  table.bind(REQUEST_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, treat_request_obtain_export_domain_list);
  table.bind(EVENT_TYPE_OBTAIN_EXPORT_DOMAIN_LIST, treat_event_obtain_export_domain_list);
  table.bind(REQUEST_TYPE_INTERTAVRIN_MESSAGE, treat_request_intertavrin_message);
  table.bind(REQUEST_TYPE_ASK_CHANGED_HOME_SERVERS, treat_request_ask_changed_home_servers);
  table.bind(REPLY_TYPE_CHANGED_HOME_SERVERS, treat_reply_changed_home_servers);
  table.bind(REQUEST_TYPE_GET_WEBSITE_PAGE_INFO, treat_request_get_website_page_info);
  table.bind(REQUEST_TYPE_PUT_WEBSITE_PAGE, treat_request_put_website_page);
  table.bind(REQUEST_TYPE_GET_WEBSITE_UPDATE, treat_request_get_website_update);
  table.bind(EVENT_TYPE_GET_WEBSITE_UPDATE, treat_event_get_website_update);
}

void bind_core_hooks(server_hooks& hooks) {
  TAVRIN_BIND_HOOK(hooks, cancel_executable_upload, cancel_executable_upload);
  TAVRIN_BIND_HOOK(hooks, expire_member_bans, expire_member_bans);
  TAVRIN_BIND_HOOK(hooks, flush_journal, flush_journal);
  TAVRIN_BIND_HOOK(hooks, relay_webcam_step, relay_webcam_step);
  TAVRIN_BIND_HOOK(hooks, release_relay_entry, release_relay_entry);
  TAVRIN_BIND_HOOK(hooks, append_journal, append_journal);
  TAVRIN_BIND_HOOK(hooks, append_journal_and_flush, append_journal_and_flush);
}

}  // namespace tavrin
