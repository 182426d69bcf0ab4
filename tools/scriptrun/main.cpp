// scriptrun: compiles one script file and runs its START event, then the
// events named on the command line (events without parameters), in memory
// with a `say` that prints. For each event it prints the event's name, the
// run result, the said lines and the global memory.
//   scriptrun <file> [EVENT ...]   exit status 0 ran, 1 compile error or refusal, 2 usage
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <strings.h>

#include "platform/file.h"
#include "script/compiler/event_list.h"
#include "script/machine/script_runner.h"

namespace {

struct event_name {
  int number;
  const char* name;
  const char* parameters;
};
constexpr event_name event_names[] = {
#define TAVRIN_EVENT_NAME(number, name, parameters) {number, name, parameters},
    TAVRIN_EVENTS(TAVRIN_EVENT_NAME)
#undef TAVRIN_EVENT_NAME
};

const event_name* find_event(const char* name) {
  for (const event_name& e : event_names) {
    if (strcasecmp(e.name, name) == 0) return &e;
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: scriptrun <script file> [EVENT ...]\n");
    return 2;
  }
  for (int i = 2; i < argc; i++) {
    const event_name* e = find_event(argv[i]);
    if (!e) {
      std::fprintf(stderr, "scriptrun: no event %s\n", argv[i]);
      return 2;
    }
    if (*e->parameters) {
      std::fprintf(stderr, "scriptrun: event %s takes parameters\n", e->name);
      return 2;
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "scriptrun: cannot open %s\n", argv[1]);
    return 2;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::u16string source = tavrin::utf8_to_utf16(bytes);
  source.push_back(0);
  tavrin::script::script_instance instance;
  const std::string fault = tavrin::script::load_script(source, instance);
  if (!fault.empty()) {
    std::printf("%s\n", fault.c_str());
    return 1;
  }
  std::vector<const event_name*> events = {&event_names[0]};
  for (int i = 2; i < argc; i++) events.push_back(find_event(argv[i]));
  for (const event_name* e : events) {
    instance.said.clear();
    const tavrin::script::event_outcome outcome = tavrin::script::run_event(instance, static_cast<uint32_t>(e->number));
    std::printf("event %s\n%s", e->name, tavrin::script::describe_outcome(instance, outcome).c_str());
    if (!outcome.error_text.empty()) std::printf("%s", outcome.error_text.c_str());
  }
  return 0;
}
