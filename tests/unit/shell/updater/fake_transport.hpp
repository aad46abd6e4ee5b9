// A transport answering from a table, recording what was asked.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "shell/updater/transport.hpp"

namespace test {

// The map holds one answer per exact URL text, either a response or a failure. get returns a copy
// of it, so a URL can be asked any number of times with the same answer.
class FakeTransport final : public shell::updater::Transport {
 public:
  using Answer = shell::result<shell::updater::HttpResponse>;

  // A later reply or fail for the same URL replaces the earlier answer.
  void reply(const std::string& url, long status, const std::string& body = {}) {
    answers_[url] = shell::updater::HttpResponse{status, {body.begin(), body.end()}};
  }
  void fail(const std::string& url, const std::string& error) {
    answers_[url] = shell::fail(error);
  }
  // The request is recorded before the lookup, so requests counts every attempt. That includes
  // URLs with no answer, which fail with "no answer for <url>".
  Answer get(const shell::updater::HttpRequest& request) override {
    requests.push_back(request);
    const auto it = answers_.find(request.url);
    if (it == answers_.end()) return shell::fail("no answer for " + request.url);
    return it->second;
  }
  std::vector<std::string> urls() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.url);
    return out;
  }

  std::vector<shell::updater::HttpRequest> requests;

 private:
  std::map<std::string, Answer> answers_;
};

}  // namespace test
