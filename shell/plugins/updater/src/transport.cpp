/*
 * Fetches a URL over HTTPS with libcurl and turns an HTTP status code into display text.
 * CurlTransport::get builds a fresh easy handle for each request. libcurl hands the body to
 * on_body in chunks, and on_body appends them to the response through a Sink that enforces the
 * request's byte cap. Once the transfer ends, get maps a size overflow or libcurl failure to an
 * error, or reads the status code. make_curl_transport hands the transport out as a shared
 * Transport, and status_text pairs a code with the phrase from reason_phrase.
 */
#include "shell/updater/transport.hpp"

#include <curl/curl.h>

#include <utility>

namespace shell::updater {
namespace {

// Returns an empty view for any code not listed, for example 299, and status_text turns that into
// a placeholder.
std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// Deleters for unique_ptr, so the easy handle and the header list are freed on every early return
// in get.
struct EasyCloser {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ListCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// State shared between get and on_body through CURLOPT_WRITEDATA; body points into the response
// being built, and overflow lets get tell a size-cap stop apart from other write errors.
struct Sink {
  std::vector<std::uint8_t>* body;
  std::size_t limit;
  bool overflow = false;
};

// Appends each chunk of size*count bytes while the total stays within the limit; returning fewer
// bytes than offered aborts the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // Compares against the room left instead of adding, and body never exceeds limit, so the
  // subtraction cannot wrap; with limit 10 and 8 bytes stored, a 3-byte chunk gives 3 > 2 and
  // stops.
  if (n > sink->limit - sink->body->size()) {
    sink->overflow = true;
    return 0;  // makes libcurl stop with a write error
  }
  sink->body->insert(sink->body->end(), reinterpret_cast<const std::uint8_t*>(data),
                     reinterpret_cast<const std::uint8_t*>(data) + n);
  return n;
}

class CurlTransport final : public Transport {
 public:
  // The options are kept and reused for every request this transport makes.
  explicit CurlTransport(CurlOptions options) : options_(options) {}

  // Declaration order matters: locals declared before h are destroyed after it, so the handle
  // never outlives the buffers it was given.
  result<HttpResponse> get(const HttpRequest& request) override {
    // Everything the handle points to is declared first, so it outlives the handle.
    char error[CURL_ERROR_SIZE] = {};
    HttpResponse response;
    Sink sink{&response.body, request.max_body_bytes};
    const std::string accept = "Accept: " + request.accept;
    // A null list from curl_slist_append means the allocation failed.
    std::unique_ptr<curl_slist, ListCloser> headers(curl_slist_append(nullptr, accept.c_str()));
    if (!headers) return fail("out of memory");
    std::unique_ptr<CURL, EasyCloser> h(curl_easy_init());
    if (!h) return fail("could not start an HTTP request");
    CURL* e = h.get();
    bool ok = true;
    // Because of the short circuit, the first failing setopt skips all later ones, and one check
    // after the last call covers them all.
    auto set = [&](CURLoption opt, auto value) {
      ok = ok && curl_easy_setopt(e, opt, value) == CURLE_OK;
    };
    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, options_.max_redirects);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_USERAGENT, request.user_agent.c_str());
    set(CURLOPT_HTTPHEADER, headers.get());
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connect_timeout.count()));
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &sink);
    if (!ok) return fail("could not set up the HTTP request");

    // Blocks until the transfer finishes, fails, or stalls below one byte per second for
    // stall_timeout.
    const CURLcode rc = curl_easy_perform(e);
    // Tested before rc: on_body's refusal makes curl_easy_perform report a write error, and this
    // gives the clearer size message instead.
    if (sink.overflow) {
      return fail("the response from " + request.url + " is larger than " +
                  std::to_string(request.max_body_bytes) + " bytes");
    }
    if (rc != CURLE_OK) {
      // The handle's error buffer is preferred when libcurl filled it; otherwise the generic text
      // for the code is used.
      const std::string detail = error[0] ? std::string(error) : curl_easy_strerror(rc);
      return fail("error sending request for url (" + request.url + "): " + detail);
    }
    // The result of curl_easy_getinfo is not checked.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
  }

 private:
  CurlOptions options_;
};

}  // namespace

// Copies the options into a new CurlTransport and returns it through the Transport interface.
std::shared_ptr<Transport> make_curl_transport(CurlOptions options) {
  return std::make_shared<CurlTransport>(options);
}

// For example, 404 gives "404 Not Found" and 299 gives "299 <unknown status code>".
std::string status_text(long status) {
  const std::string_view reason = reason_phrase(status);
  return std::to_string(status) + ' ' +
         (reason.empty() ? std::string("<unknown status code>") : std::string(reason));
}

}  // namespace shell::updater
