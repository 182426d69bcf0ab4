// The posted HTML filter beside libxml2's HTML parser (htmlReadMemory, which
// builds a document tree from the same bytes), in one run, with the time
// ratio and the filter's peak memory per input byte printed at the end. The
// input is 10 MiB of editor-like HTML: paragraphs and divisions with bold,
// italic, fonts, styled spans, links, emoticons, entities and line breaks,
// and a few scripts and handlers the filter drops.
#include <benchmark/benchmark.h>
#include <libxml/HTMLparser.h>

#include <cstdio>
#include <random>
#include <string>

#include "bench/allocation_counter.h"
#include "bench/run_time_reporter.h"
#include "web/html_filter.h"

namespace {

using namespace tavrin;

constexpr size_t input_size = 10u << 20;

const std::string& editor_html() {
  static const std::string text = [] {
    static const char* const pieces[] = {
        "<div align=\"center\"><b>Welcome</b> to the <i>harbour</i> forum!</div>",
        "<p>We met at the <font color=\"#3366ff\" face=\"Arial\">old pier</font> yesterday, "
        "and the boats were&nbsp;back.</p>",
        "<span style=\"color: rgb(200, 10, 10); font-weight: bold\">Important:</span> bring "
        "a coat.<br>",
        "<img src=\"/icon12.gif\" class=\"emoticon\"> <img src=\"/icon3.gif\" "
        "class=\"emoticon\">",
        "<a href=\"https://example.org/harbour?day=3&amp;time=noon\" target=\"_blank\">the "
        "timetable</a> &amp; the map.<br/>",
        "<div style=\"text-align: left; margin-left: 20px\"><u>Notes</u><br>one, two, "
        "three</div>",
        "<p onclick=\"alert(1)\">A paragraph with a handler.</p><script>var x = 1;</script>",
        "Plain text with\n line breaks\tand   runs of blanks, 3 > 2 and a < sign.<br>\n"};
    std::mt19937 random(76);
    std::string out;
    while (out.size() < input_size) out += pieces[random() % std::size(pieces)];
    out.resize(input_size);
    return out;
  }();
  return text;
}

double peak_ratio = 0;

void filter_ours(benchmark::State& state) {
  const std::string& input = editor_html();
  for (auto _ : state) {
    int64_t before = bench_allocations::live_bytes.load();
    bench_allocations::peak_bytes.store(before);
    std::string out = filter_posted_html(input, nullptr, 0);
    peak_ratio = double(bench_allocations::peak_bytes.load() - before) / double(input.size());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
  state.counters["peak_per_input_byte"] = peak_ratio;
}

void parse_libxml2(benchmark::State& state) {
  const std::string& input = editor_html();
  for (auto _ : state) {
    htmlDocPtr doc = htmlReadMemory(input.data(), int(input.size()), nullptr, "UTF-8",
                                    HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET);
    if (!doc) std::abort();
    xmlFreeDoc(doc);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(input.size()));
}

}  // namespace

int main(int argc, char** argv) {
  editor_html();
  xmlInitParser();
  benchmark::RegisterBenchmark("html_filter/10MiB/ours", filter_ours)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("html_filter/10MiB/libxml2", parse_libxml2)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  run_time_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double reference = reporter.seconds("html_filter/10MiB/libxml2");
  std::printf("\nRatios (below 1 means ours is faster; targets: time at most 1, memory at most 3):\n");
  if (reference > 0)
    std::printf("time ours / libxml2 %.2f\n", reporter.seconds("html_filter/10MiB/ours") / reference);
  std::printf("filter peak memory / input %.2f\n", peak_ratio);
  xmlCleanupParser();
  benchmark::Shutdown();
  return 0;
}
