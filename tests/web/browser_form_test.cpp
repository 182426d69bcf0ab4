// Chromium submits forms to the web listener: form-encoded, and multipart
// with a 300 KiB file whose SHA-256 the action hook computes from the spool
// file.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <string>
#include <vector>

#include "tests/support/browser_driver.h"
#include "tests/web/echo_config.h"
#include "tests/web/web_fixture.h"

namespace tavrin {
namespace {

// Has Chromium submit two forms and compares the page that comes back with the text the server
// should have built from them. The post hook turns the received fields into a line starting with
// "fields:", giving a file part as its name, size and digest instead of its content. The file's
// bytes are produced twice by the same formula, in the page script and in the test, so the digests
// agree only if the upload arrives unchanged.
constexpr size_t file_bytes = 300 * 1024;

std::string sha256_hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  for (unsigned char b : digest) {
    // The high half comes first, so byte 0x3A gives "3a".
    hex += "0123456789abcdef"[b >> 4];
    hex += "0123456789abcdef"[b & 15];
  }
  return hex;
}

const char form_page[] =
    "<html><body>"
    "<form id=\"plain\" method=\"post\" action=\"/echo.html\">"
    "<input name=\"a\" value=\"x y\"><input name=\"b\" value=\"2&3\"></form>"
    "<form id=\"multi\" method=\"post\" action=\"/upload.html\" enctype=\"multipart/form-data\">"
    "<input name=\"c\" value=\"three\"><input type=\"file\" name=\"up\" id=\"up\"></form>"
    "<script>console.log('form ready')</script>"
    "</body></html>";

void fill_form_config(http_server_config& config) {
  config.access_hook = [](uint32_t, tcp_handler&, http_path, http_request&) { return true; };
  config.get_page_hook = [](uint32_t, tcp_handler& handler, http_path, http_request&) {
    CS_write(handler, form_page, 6);
  };
  config.post_action_hook = [](uint32_t, tcp_handler& handler, http_path, http_request& request) {
    std::string text = "fields:";
    // The block is added as it stands, undecoded, which is why the test expects a=x+y&b=2%263
    // rather than "x y" and "2&3".
    if (request.body_kind == body_parameters) text += " " + request.parameter_block;
    // The walk ends at the first part without a name as well as at the end of the list.
    for (const post_part* p = request.part_list.get(); p && p->name; p = p->next.get()) {
      std::string data = read_part_data(request, *p);
      if (p->file_name)
        text += " " + *p->name + "=" + *p->file_name + " " + std::to_string(data.size()) + " " +
                sha256_hex(data);
      else
        text += " " + *p->name + "=" + data;
    }
    CS_write(handler, "<html><body>" + text + "</body></html>", 6);
  };
}

bool chromium_installed() { return std::filesystem::exists("/usr/bin/chromium"); }

TEST(BrowserForms, UrlencodedAndMultipartWithAFile) {
  if (!chromium_installed())
    GTEST_SKIP() << "chromium is not installed (tools/install-deps.sh test)";
  // Declared before the listener and the browser, so it is destroyed after both.
  current_test_folder folder;
  http_server_config config;
  fill_form_config(config);
  web_listener listener(config);
  ASSERT_TRUE(listener.ready());
  browser_driver browser;
  ASSERT_TRUE(browser.ready());
  std::string base = "http://127.0.0.1:" + std::to_string(listener.port());

  ASSERT_TRUE(browser.navigate(base + "/form.html"));
  ASSERT_TRUE(browser.submit("document.getElementById('plain').submit()"));
  EXPECT_EQ(browser.body_text(), "fields: a=x+y&b=2%263");

  // The first submit replaced the form page with the reply, so it is loaded again for the second
  // form.
  ASSERT_TRUE(browser.navigate(base + "/form.html"));
  bool logged = false;
  for (const std::string& call : browser.console_calls())
    logged = logged || call.find("form ready") != std::string::npos;
  EXPECT_TRUE(logged);
  ASSERT_TRUE(browser.submit("const bytes = new Uint8Array(" + std::to_string(file_bytes) +
                             ");"
                             "for (let i = 0; i < bytes.length; i++) bytes[i] = (i * 7) % 251;"
                             "const files = new DataTransfer();"
                             "files.items.add(new File([bytes], 'data.bin'));"
                             "document.getElementById('up').files = files.files;"
                             "document.getElementById('multi').submit()"));
  std::string expected(file_bytes, '\0');
  // Must match the formula in the page script: byte 36 is 252 % 251 = 1, and the values run from 0
  // to 250.
  for (size_t i = 0; i < expected.size(); ++i) expected[i] = char(i * 7 % 251);
  // 307200 is file_bytes written out, so a change of that constant has to be made here too.
  EXPECT_EQ(browser.body_text(), "fields: c=three up=data.bin 307200 " + sha256_hex(expected));
  bool posted = false;
  for (const std::string& url : browser.requests()) posted = posted || url == base + "/upload.html";
  EXPECT_TRUE(posted);
  EXPECT_EQ(folder.count_files_ending(".post.temp"), 0);
}

}  // namespace
}  // namespace tavrin
