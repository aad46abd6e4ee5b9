// bench-url [rounds]: parses a mixed corpus of typical URLs `rounds` times (default 20000) and
// prints the time per URL, absolute and relative to a base: the median and the best of ten
// batches, since a shared machine is noisy.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "web/url.hpp"

namespace {

const char* const kCorpus[] = {
    "https://www.example.com/",
    "https://panel.korvanta.com.tr/dashboard?tab=orders&page=2",
    "https://accounts.google.com/o/oauth2/v2/auth?client_id=123.apps&redirect_uri=https%3A%2F%2Fx",
    "http://localhost:8080/api/v1/users/42",
    "https://cdn.example.net/assets/app.3f2a9c.min.js",
    "https://example.com/path/to/some/page.html#section-3",
    "https://user:secret@example.org:8443/admin/../settings/./profile",
    "https://192.168.1.10/status",
    "http://[2001:db8::7]/index.html",
    "https://sub.domain.example.co.uk/a/b/c/d/e?x=1&y=2&z=3",
    "file:///home/user/Documents/report.pdf",
    "mailto:destek@korvanta.com.tr",
    "data:text/plain,hello%20world",
    "wss://realtime.example.com/socket?token=abc123",
    "https://EXAMPLE.com/Search?q=c%2B%2B+url+parser",
    "https://example.com/%E4%BD%A0%E5%A5%BD/x",
};

const char* const kRelative[] = {
    "../images/logo.png",       "/api/v2/items?id=7", "?page=3", "#top",
    "//cdn.example.com/lib.js", "child/page"};

struct Timing {
  double median, best;
};

template <class F>
Timing ns_per_call(int rounds, std::size_t per_round, F&& f) {
  constexpr int kBatches = 10;
  std::vector<double> ns;
  for (int b = 0; b < kBatches; ++b) {
    auto start = std::chrono::steady_clock::now();
    for (int r = 0; r < rounds / kBatches; ++r) f();
    auto end = std::chrono::steady_clock::now();
    ns.push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                 (static_cast<double>(rounds / kBatches) * static_cast<double>(per_round)));
  }
  std::sort(ns.begin(), ns.end());
  return {ns[kBatches / 2], ns[0]};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 20000;
  std::vector<std::string> corpus(std::begin(kCorpus), std::end(kCorpus));
  for (const auto& s : corpus)
    if (!web::Url::parse(s)) std::fprintf(stderr, "does not parse: %s\n", s.c_str());
  std::size_t sink = 0;
  const Timing absolute = ns_per_call(rounds, corpus.size(), [&] {
    for (const auto& s : corpus) {
      auto u = web::Url::parse(s);
      sink += u ? u->href().size() : 0;
    }
  });
  const auto base = *web::Url::parse("https://www.example.com/dir/page.html?q=1");
  const Timing relative = ns_per_call(rounds, std::size(kRelative), [&] {
    for (const char* s : kRelative) {
      auto u = web::Url::parse(s, &base);
      sink += u ? u->href().size() : 0;
    }
  });
  std::printf("absolute: %.0f ns per URL (best batch %.0f; %zu URLs x %d rounds)\n",
              absolute.median, absolute.best, corpus.size(), rounds);
  std::printf("relative: %.0f ns per URL (best batch %.0f)\n", relative.median, relative.best);
  return sink == 0;
}
