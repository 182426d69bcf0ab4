/*
 * Sorts a clicked link by its prefix and passes it to the browser or to the client's own connect
 * step. open_link acts on the answer of kind_of_link, so the check and the action follow one rule.
 * An opener that has been set replaces the default target.
 */
#include "ui/open_link.h"

#include <thread>

#include "client/core/module_reset.h"
#include "platform/file.h"
#include "platform/process_start.h"
#include "ui/connect_window.h"

namespace tavrin {

namespace {

constexpr std::u16string_view world_prefix = u"tavrin://";

void open_in_browser(const std::string& url) {
  // The thread holds its own copy of url because it can outlive this call, and detaching it keeps
  // the window from waiting for xdg-open.
  std::thread([url] { run_program_and_wait("xdg-open", {url}); }).detach();
}

void join_world(const std::string& url) {
  set_connect_auto_link(url);
  send_client_disconnects_now(1);
}

std::function<void(const std::string&)> web_opener;
std::function<void(const std::string&)> world_opener;

bool starts_with(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool plain_link_character(char16_t c) { return c >= u'!' && c <= u'~' && c != u'\\' && c != u'"'; }

}  // namespace

link_kind kind_of_link(std::u16string_view text) {
  if (starts_with(text, world_prefix)) return link_kind::world;
  if (!starts_with(text, u"http://") && !starts_with(text, u"https://")) return link_kind::ignored;
  for (char16_t c : text)
    if (!plain_link_character(c)) return link_kind::ignored;
  return link_kind::web_page;
}

link_kind open_link(std::u16string_view text) {
  link_kind kind = kind_of_link(text);
  if (kind == link_kind::world) {
    // The cut counts UTF-16 units before the conversion, so the UTF-8 text can exceed 260 bytes.
    std::string url = utf16_to_utf8(text.substr(0, world_link_limit));
    (world_opener ? world_opener : join_world)(url);
  } else if (kind == link_kind::web_page) {
    (web_opener ? web_opener : open_in_browser)(utf16_to_utf8(text));
  }
  return kind;
}

void set_link_openers(std::function<void(const std::string&)> web_page,
                      std::function<void(const std::string&)> world) {
  web_opener = std::move(web_page);
  world_opener = std::move(world);
}

}  // namespace tavrin
