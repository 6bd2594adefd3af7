/*
 * Checks the configured endpoints for a newer release and downloads its package, and shapes the
 * JSON that reports both. config_from_json feeds build_updater, which validates everything once
 * and yields an Updater whose check and download are const and create an HTTP client per call.
 * check returns a Release holding the chosen package, and that Release is what download takes.
 * Errors travel as Result texts, while "no update" is a success with an empty optional.
 */
#include "updater/updater.hpp"

#include <algorithm>

#include "support/url/url.hpp"
#include "vexa/build_config.hpp"

namespace vexa::updater {

namespace {

// Both read loops grow their buffer by this much before each read.
constexpr std::size_t kChunk = 64 * 1024;

// Refuses control characters other than tab, and DEL: a line break inside a token would otherwise
// end the header early. The unsigned cast lets bytes from 0x80 up pass.
bool valid_header_value(std::string_view s) {
  return std::none_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

// Grows the body by a chunk, reads into the new tail, then cuts it to what arrived: a first read
// of 1000 bytes takes the size from 0 to 65536 to 1000. A read of zero bytes marks the end.
Result<std::string> read_body(http::Response& response) {
  std::string body;
  for (;;) {
    std::size_t at = body.size();
    body.resize(at + kChunk);
    auto n = response.read(reinterpret_cast<std::uint8_t*>(body.data() + at), kChunk);
    if (!n) return fail(n.error());
    body.resize(at + *n);
    if (*n == 0) return body;
  }
}

}  // namespace

// Absent or null members leave the defaults in place, and a wrong type is an error. An empty
// endpoint list is accepted here and refused by build_updater.
Result<Config> config_from_json(const Json& section) {
  Config config;
  if (!section.is_object()) return fail("invalid updater configuration: not an object");
  if (auto it = section.find("endpoints"); it != section.end() && !it->is_null()) {
    if (!it->is_array()) return fail("invalid updater configuration: `endpoints` is not a list");
    for (const Json& e : *it) {
      if (!e.is_string()) return fail("invalid updater configuration: an endpoint is not a text");
      config.endpoints.push_back(e.get<std::string>());
    }
  }
  if (auto it = section.find("pubkey"); it != section.end() && !it->is_null()) {
    if (!it->is_string()) return fail("invalid updater configuration: `pubkey` is not a text");
    config.pubkey = it->get<std::string>();
  }
  return config;
}

http::Settings ClientOptions::default_http_settings() {
  http::Settings s;
  // With this off, a 404 is meant to arrive as a response, so that the code here can judge the
  // status.
  s.error_for_status = false;
  s.user_agent = user_agent();
  return s;
}

std::string user_agent() { return std::string("vexa-vuvivi-updater/") + build::kVersion; }

Result<Updater> build_updater(Config config, semver::Version current, const std::optional<std::string>& token,
                              ClientOptions options) {
  Updater u;
  // The header is stored in the Updater, so request() sends the token with the check and with the
  // download alike. The value is tested before it is added.
  if (token) {
    std::string value = "Bearer " + *token;
    if (!valid_header_value(value)) return fail("Invalid auth header: failed to parse header value");
    u.headers_.add("authorization", std::move(value));
  }
  if (config.endpoints.empty()) return fail("Updater does not have any endpoints set.");
  // One bad endpoint refuses the whole configuration. Each accepted one is overwritten with its
  // normalised form, and the scheme test uses the parsed URL, not the raw text.
  for (std::string& endpoint : config.endpoints) {
    auto parsed = url::parse(endpoint);
    if (!parsed) return fail("invalid updater endpoint: " + parsed.error());
    if (!options.allow_insecure && parsed->scheme != "https")
      return fail("The configured updater endpoint must use a secure protocol like `https`.");
    endpoint = parsed->href();
  }
  // Forced again because the caller may have supplied its own settings; check and download both
  // read the status themselves.
  options.http.error_for_status = false;
  u.config_ = std::move(config);
  u.current_ = std::move(current);
  u.options_ = std::move(options);
  return u;
}

http::Request Updater::request(std::string url, std::string_view accept) const {
  http::Request r;
  r.url = std::move(url);
  r.headers = headers_;
  // An accept header already among the stored ones takes precedence over the argument.
  if (!r.headers.contains("accept")) r.headers.add("Accept", std::string(accept));
  return r;
}

// Tries the endpoints in order and stops at the first that gives a valid release. A 204 also stops
// the search, as "no update", even when earlier endpoints failed.
Result<std::optional<Release>> Updater::check() const {
  const http::Client client(options_.http);
  std::optional<std::string> last_error;
  std::optional<RemoteRelease> remote;
  for (const std::string& endpoint : config_.endpoints) {
    auto response = client.send(request(render_endpoint(endpoint, current_, options_.target), "application/json"));
    if (!response) {
      last_error = response.error();
      continue;
    }
    const int status = response->status();
    if (status == 204) return std::optional<Release>{};
    // Leaves last_error as it was: if all endpoints answer 404, the general text below is
    // reported, and a transport error from an earlier endpoint is still the one shown.
    if (status < 200 || status > 299) continue;
    auto body = read_body(*response);
    if (!body) {
      last_error = body.error();
      continue;
    }
    auto parsed = parse_release(*body);
    if (!parsed) {
      last_error = parsed.error();
      continue;
    }
    remote = std::move(*parsed);
    break;
  }
  if (!remote) return fail(last_error.value_or("Could not fetch a valid release JSON from the remote"));

  // Chosen before the versions are compared, so a reply without a package for this target is an
  // error even when it offers nothing newer.
  auto package = select_package(*remote, options_.target);
  if (!package) return fail(package.error());
  // An equal or older version counts as no update, so a downgrade is never offered. The comparison
  // must come before the version is moved out below.
  if (semver::compare_with_build(remote->version, current_) <= 0) return std::optional<Release>{};
  return std::optional<Release>(Release{std::move(remote->version), std::move(remote->notes), remote->pub_date,
                                        std::move(*package)});
}

// Returns the bytes as received; the signature in the release is not consulted here.
Result<std::vector<std::uint8_t>> Updater::download(const Release& release, const Progress& progress) const {
  const http::Client client(options_.http);
  auto response = client.send(request(release.package.url, "application/octet-stream"));
  if (!response) return fail(response.error());
  const int status = response->status();
  if (status < 200 || status > 299)
    return fail("Download request failed with status: " + std::to_string(status) + " " +
                reason_phrase(status, response->reason()));

  // Serves the reservation and the progress reports. The loop ends on an empty read, not on
  // reaching this number.
  const std::optional<std::uint64_t> total = response->content_length();
  std::vector<std::uint8_t> bytes;
  // The length is the sender's claim; reserve no more than a sane package size for it.
  if (total && *total <= (std::uint64_t{1} << 31)) bytes.reserve(static_cast<std::size_t>(*total));
  for (;;) {
    std::size_t at = bytes.size();
    bytes.resize(at + kChunk);
    auto n = response->read(bytes.data() + at, kChunk);
    if (!n) return fail(n.error());
    bytes.resize(at + *n);
    if (*n == 0) break;
    // Reports the running sum, not the size of the last piece; an empty callback is allowed.
    if (progress) progress(bytes.size(), total);
  }
  return bytes;
}

// All six keys are present in every case, with null where there is no release or it lacks the
// value, so a reader need not test for missing members.
Json update_info(const semver::Version& current, const std::optional<Release>& release) {
  Json info = Json::object();
  info["available"] = release.has_value();
  info["version"] = release ? Json(release->version.to_string()) : Json(nullptr);
  info["current_version"] = current.to_string();
  info["notes"] = release && release->notes ? Json(*release->notes) : Json(nullptr);
  info["pub_date"] =
      release && release->pub_date ? Json(rfc3339::format_update_date(*release->pub_date)) : Json(nullptr);
  info["mandatory"] = false;
  return info;
}

Json progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
  Json p = Json::object();
  p["downloaded"] = downloaded;
  p["total"] = total ? Json(*total) : Json(nullptr);
  // 512 of 2048 gives 25.0. An unknown total gives 0.0, and a total of 0 makes the division
  // non-finite, hence the finite_or_null call. Nothing caps the value at 100.
  p["percentage"] =
      total ? finite_or_null(static_cast<double>(downloaded) / static_cast<double>(*total) * 100.0) : Json(0.0);
  return p;
}

// For a listed status the fixed phrase wins over what the server sent, so 404 reads "Not Found"
// whatever the reply's wording.
std::string reason_phrase(int status, std::string_view received) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 425: return "Too Early";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    case 511: return "Network Authentication Required";
    // An unlisted status such as 599 uses the server's own phrase, which may be empty.
    default: return std::string(received);
  }
}

}  // namespace vexa::updater
