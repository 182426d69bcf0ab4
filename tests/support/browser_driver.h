// tests/support/browser_driver.h: headless Chromium driven over its
// DevTools pipe (JSON messages ending in a zero byte; the browser reads
// descriptor 3 and writes descriptor 4). The browser runs with a new
// temporary profile folder; at the end it gets SIGTERM, SIGKILL after 5 s,
// is waited for, and the folder is deleted.
//
// One page: navigate, evaluate JavaScript, read document.body.innerText.
// Console calls, dialogs (accepted) and requested URLs are recorded.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait_ceiling.h"

namespace tavrin {

// The JSON string that starts at text[at] (a '"'), unescaped (\uXXXX as
// UTF-8); `at` moves past it.
inline std::string json_string_at(const std::string& text, size_t& at) {
  std::string out;
  for (++at; at < text.size() && text[at] != '"'; ++at) {
    char c = text[at];
    if (c != '\\') {
      out += c;
      continue;
    }
    char e = text[++at];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'u': {
        unsigned code = std::stoul(text.substr(at + 1, 4), nullptr, 16);
        at += 4;
        if (code < 0x80) {
          out += char(code);
        } else if (code < 0x800) {
          out += char(0xC0 | (code >> 6));
          out += char(0x80 | (code & 0x3F));
        } else {
          out += char(0xE0 | (code >> 12));
          out += char(0x80 | ((code >> 6) & 0x3F));
          out += char(0x80 | (code & 0x3F));
        }
        break;
      }
      default:
        out += e;
    }
  }
  ++at;
  return out;
}

inline std::string json_quote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (uint8_t(c) < 0x20) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\u%04x", unsigned(uint8_t(c)));
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The string value of the first "key":"..." in the message, or empty.
inline std::string json_string_field(const std::string& message, const std::string& key) {
  size_t at = message.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  at += key.size() + 3;
  return json_string_at(message, at);
}

// Standard Base64 to bytes (padding and unknown characters skipped).
inline std::string base64_bytes(const std::string& text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += char((bits >> count) & 0xFF);
    }
  }
  return out;
}

class browser_driver {
 public:
  browser_driver() {
    folder_ = std::filesystem::temp_directory_path() /
              ("tavrin_browser_" + std::to_string(::getpid()) + "_" + std::to_string(serial()++));
    std::filesystem::create_directories(folder_);
    int to_browser[2], from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0) return;
    std::string profile = "--user-data-dir=" + folder_.string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // Moved above 3 and 4 first: a pipe end that already is descriptor 3
      // or 4 would keep its close-on-exec flag through dup2.
      int in = ::fcntl(to_browser[0], F_DUPFD, 10), out = ::fcntl(from_browser[1], F_DUPFD, 10);
      ::dup2(in, 3);
      ::dup2(out, 4);
      int null_out = ::open("/dev/null", O_WRONLY);
      ::dup2(null_out, 1);
      ::dup2(null_out, 2);
      const char* argv[] = {"chromium",
                            "--headless=new",
                            "--no-sandbox",
                            profile.c_str(),
                            "--remote-debugging-pipe",
                            "--disable-gpu",
                            "--no-first-run",
                            "about:blank",
                            nullptr};
      ::execvp("chromium", const_cast<char**>(argv));
      ::_exit(127);
    }
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    write_ = to_browser[1];
    read_ = from_browser[0];
    if (pid_ < 0) return;
    std::string created = call("Target.createTarget", "{\"url\":\"about:blank\"}", false);
    std::string target = json_string_field(created, "targetId");
    if (target.empty()) return;
    std::string attached =
        call("Target.attachToTarget", "{\"targetId\":\"" + target + "\",\"flatten\":true}", false);
    session_ = json_string_field(attached, "sessionId");
    if (session_.empty()) return;
    call("Page.enable", "{}");
    call("Runtime.enable", "{}");
    call("Network.enable", "{}");
    ready_ = true;
  }
  ~browser_driver() {
    if (write_ >= 0) ::close(write_);
    if (read_ >= 0) ::close(read_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      bool ended = false;
      for (int i = 0; i < 250 && !ended; ++i) {
        ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      if (!ended) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  browser_driver(const browser_driver&) = delete;
  browser_driver& operator=(const browser_driver&) = delete;

  bool ready() const { return ready_; }

  // Loads the URL and waits for its load event.
  bool navigate(const std::string& url) {
    loaded_ = false;
    call("Page.navigate", "{\"url\":" + json_quote(url) + "}");
    return wait_for_load();
  }
  // Waits for the next page load (after a form was submitted by script).
  bool wait_for_load() {
    for (wait_deadline d; d.open() && !loaded_;) pump(200);
    bool was = loaded_;
    loaded_ = false;
    return was;
  }
  // The whole result message of Runtime.evaluate (value returned by value).
  std::string evaluate(const std::string& expression) {
    return call("Runtime.evaluate", "{\"expression\":" + json_quote(expression) +
                                        ",\"returnByValue\":true,\"awaitPromise\":true}");
  }
  // The string a script expression gives.
  std::string evaluate_string(const std::string& expression) {
    return json_string_field(evaluate(expression), "value");
  }
  // Runs a script that submits a form, then waits for the next page.
  bool submit(const std::string& script) {
    loaded_ = false;
    evaluate(script);
    return wait_for_load();
  }
  std::string body_text() { return evaluate_string("document.body.innerText"); }
  // As evaluate_string, as if the user had clicked: pop-up windows open.
  std::string evaluate_as_user(const std::string& expression) {
    return json_string_field(
        call("Runtime.evaluate", "{\"expression\":" + json_quote(expression) +
                                     ",\"returnByValue\":true,\"userGesture\":true}"),
        "value");
  }
  // Types the text at the focus as a keyboard or input method would.
  bool insert_text(const std::string& text) {
    return !call("Input.insertText", "{\"text\":" + json_quote(text) + "}").empty();
  }
  // Presses and releases Enter at the focus, as a keyboard would.
  bool press_enter() {
    const std::string key =
        "\"key\":\"Enter\",\"code\":\"Enter\",\"windowsVirtualKeyCode\":13,\"nativeVirtualKeyCode\":13";
    return !call("Input.dispatchKeyEvent", "{\"type\":\"keyDown\",\"text\":\"\\r\"," + key + "}").empty() &&
           !call("Input.dispatchKeyEvent", "{\"type\":\"keyUp\"," + key + "}").empty();
  }
  // Chooses the file for the file input that the expression gives.
  bool set_file_input(const std::string& expression, const std::string& path) {
    std::string found = call("Runtime.evaluate", "{\"expression\":" + json_quote(expression) + "}");
    std::string object = json_string_field(found, "objectId");
    if (object.empty()) return false;
    std::string answer = call("DOM.setFileInputFiles", "{\"files\":[" + json_quote(path) +
                                                           "],\"objectId\":" +
                                                           json_quote(object) + "}");
    return !answer.empty() && answer.find("\"error\"") == std::string::npos;
  }
  // Lays pages out for a window of that size in CSS pixels (device metrics
  // override); applies to the pages loaded afterwards and the current one.
  bool set_window_size(int width, int height) {
    return !call("Emulation.setDeviceMetricsOverride",
                 "{\"width\":" + std::to_string(width) + ",\"height\":" + std::to_string(height) +
                     ",\"deviceScaleFactor\":1,\"mobile\":false}")
                .empty();
  }
  // The visible page as a PNG file's bytes; empty on failure.
  std::string screenshot_png() {
    std::string answer = call("Page.captureScreenshot", "{\"format\":\"png\"}");
    return base64_bytes(json_string_field(answer, "data"));
  }

  const std::vector<std::string>& console_calls() const { return console_; }
  const std::vector<std::string>& dialogs() const { return dialogs_; }
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  static int& serial() {
    static int n = 0;
    return n;
  }
  // Sends a command and returns its answer (events met meanwhile are
  // recorded); empty when none came.
  std::string call(const std::string& method, const std::string& params, bool in_session = true) {
    int id = ++last_id_;
    std::string message =
        "{\"id\":" + std::to_string(id) + ",\"method\":\"" + method + "\",\"params\":" + params;
    if (in_session && !session_.empty()) message += ",\"sessionId\":\"" + session_ + "\"";
    message += "}";
    message.push_back('\0');
    size_t at = 0;
    while (at < message.size()) {
      ssize_t n = ::write(write_, message.data() + at, message.size() - at);
      if (n <= 0) return {};
      at += size_t(n);
    }
    std::string prefix = "{\"id\":" + std::to_string(id) + ",";
    for (wait_deadline d; d.open();) {
      for (size_t i = 0; i < answers_.size(); ++i) {
        if (answers_[i].rfind(prefix, 0) == 0) {
          std::string answer = answers_[i];
          answers_.erase(answers_.begin() + long(i));
          return answer;
        }
      }
      if (!pump(200)) return {};
    }
    return {};
  }
  // Reads what the browser sent; false when the pipe closed.
  bool pump(int timeout_ms) {
    pollfd p{read_, POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) return true;
    char buffer[65536];
    ssize_t n = ::read(read_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, size_t(n));
    for (size_t zero; (zero = pending_.find('\0')) != std::string::npos;) {
      take(pending_.substr(0, zero));
      pending_.erase(0, zero + 1);
    }
    return true;
  }
  void take(const std::string& message) {
    if (message.rfind("{\"id\":", 0) == 0) {
      answers_.push_back(message);
      return;
    }
    std::string method = json_string_field(message, "method");
    if (method == "Page.loadEventFired") loaded_ = true;
    if (method == "Runtime.consoleAPICalled") console_.push_back(message);
    if (method == "Network.requestWillBeSent")
      requests_.push_back(json_string_field(message, "url"));
    if (method == "Page.javascriptDialogOpening") {
      dialogs_.push_back(json_string_field(message, "message"));
      std::string reply = "{\"id\":" + std::to_string(++last_id_) +
                          ",\"method\":\"Page.handleJavaScriptDialog\",\"params\":{\"accept\":true}"
                          ",\"sessionId\":\"" +
                          session_ + "\"}";
      reply.push_back('\0');
      [[maybe_unused]] ssize_t n = ::write(write_, reply.data(), reply.size());
    }
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  int write_ = -1, read_ = -1;
  std::string session_, pending_;
  int last_id_ = 0;
  bool ready_ = false, loaded_ = false;
  std::vector<std::string> answers_, console_, dialogs_, requests_;
};

}  // namespace tavrin
