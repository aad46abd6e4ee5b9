// HTTP GET behind an interface, so the update logic can be exercised without a network.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/result.hpp"

namespace shell::updater {

struct HttpRequest {
  std::string url;
  std::string accept;      // value of the Accept header
  std::string user_agent;  // value of the User-Agent header
  std::size_t max_body_bytes = 64u << 20;
};

struct HttpResponse {
  long status = 0;
  std::vector<std::uint8_t> body;
};

class Transport {
 public:
  virtual ~Transport() = default;
  // An error is a request that got no HTTP response (connection, TLS, protocol, body too
  // large); any status code is a response.
  virtual result<HttpResponse> get(const HttpRequest& request) = 0;
};

struct CurlOptions {
  std::chrono::seconds connect_timeout{30};
  // A transfer slower than 1 byte/s for this long is given up.
  std::chrono::seconds stall_timeout{60};
  long max_redirects = 10;
};

// libcurl over https only (redirects included), peer and host verification always on.
std::shared_ptr<Transport> make_curl_transport(CurlOptions options = {});

// "404 Not Found"; the text is "<unknown status code>" for codes without a standard phrase.
std::string status_text(long status);

}  // namespace shell::updater
