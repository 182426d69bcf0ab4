/*
 * Turns a server link into a login without a window. The link is parsed, its host resolved, the
 * login record filled and the client state moved on before the connection is opened and the login
 * job sent. A link that fails to parse, resolve or connect ends in give_up, which hands the choice
 * of server back.
 */
#include "client/core/login_start.h"

#include <cstring>
#include <memory>

#include "client/core/client_login.h"
#include "client/core/client_state.h"
#include "client/core/installation_keys.h"
#include "client/core/start_state.h"
#include "foundation/bytes.h"
#include "foundation/trace.h"
#include "foundation/url.h"
#include "platform/name_resolver.h"
#include "protocol/jobs_login.h"

namespace tavrin {

namespace {

bool link_used = false;
std::string test_link;

std::string the_link() {
  if (!test_link.empty()) return test_link;
  if (!client_start.server_url_given) return {};
  return std::string(client_start.server_url, strnlen(client_start.server_url, server_url_size));
}

// The move starts from OPEN_CONNECT_WINDOW, so a caller that has already left that state must
// return to it first.
int32_t give_up(const char* why, const std::string& url) {
  write_trace("info: connect_from_command_line() : %s (%s)\n", why, url);
  move_client_state(OPEN_CONNECT_WINDOW, CHOOSING_SERVER);
  return -1;
}

}  // namespace

void send_client_login(const std::array<uint8_t, 16>& signature) {
  uint8_t job[request_client_login::size] = {};
  put_u32le(job, REQUEST_TYPE_CLIENT_LOGIN);
  put_u16le(job + request_client_login::version, client_login_version);
  std::memcpy(job + request_client_login::signature, signature.data(), 16);
  put_server_job(2, job, sizeof job);
}

bool command_line_link_pending() { return !link_used && !the_link().empty(); }

void set_command_line_link(const std::string& url) {
  test_link = url;
  link_used = false;
}

int32_t connect_from_command_line() {
  std::string url = the_link();
  // Set before parsing, so a link that fails no longer counts as pending until
  // set_command_line_link arms a new one.
  link_used = true;
  auto parts = std::make_unique<url_record>();
  if (parse_url(url, *parts) != 0 || parts->host[0] == 0) return give_up("the link cannot be read", url);
  std::vector<net_address> found = resolve_host_name(parts->host);
  if (found.empty()) return give_up("the host cannot be resolved", url);
  login_record& login = login_state();
  login.server_url = url.substr(0, 299);
  login.url_from_command_line = true;
  login.host = parts->host;
  login.port = parts->port != 0 ? uint16_t(parts->port) : default_server_port;
  login.invite_text.fill(0);
  std::string path = parts->path[0] == '/' ? std::string(parts->path + 1) : std::string(parts->path);
  // A path longer than the field is left out whole, not cut, and the field stays zero. The path
  // "/abc" is stored as "abc".
  if (path.size() <= invite_text_size) std::memcpy(login.invite_text.data(), path.data(), path.size());
  login.own_signature = get_own_signature();
  // The state moves before the connection is opened, so a refused move leaves nothing to close.
  if (!move_client_state(OPEN_CONNECT_WINDOW, LOGIN_SENT)) return -1;
  write_trace("info: connecting to %s port %u\n", login.host, uint32_t(login.port));
  int32_t session = client_io().net_connect(found.front(), login.port);
  if (session < 0) {
    move_client_state(LOGIN_SENT, OPEN_CONNECT_WINDOW);
    return give_up("no connection could be opened", url);
  }
  set_server_connection(session, {found.front(), login.port});
  send_client_login(login.own_signature);
  return 0;
}

}  // namespace tavrin
