#pragma once
// The update client: built per command from the "updater" configuration and
// the caller's token, it checks the update service and downloads packages.
//
//   auto config = vexa::updater::config_from_json(app_config.plugins["updater"]);
//   auto client = vexa::updater::build_updater(*config, current_version, token,
//                                              {.allow_insecure = vexa::build::kUpdaterAllowInsecure});
//   auto release = client->check();          // none: no update
//   auto bytes = client->download(**release, on_progress);

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/core/platform.hpp"
#include "support/http/http.hpp"
#include "support/json/json.hpp"
#include "support/result/result.hpp"
#include "updater/release.hpp"

namespace vexa::updater {

// The "updater" section of the configuration.
struct Config {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a minisign public-key file
};

// Reads {"endpoints": [...], "pubkey": "...", ...}; other keys are ignored.
Result<Config> config_from_json(const Json& section);

struct ClientOptions {
  // Plain-http endpoints; the program takes it from the build option, tests set it.
  bool allow_insecure = false;
  shell::platform::UpdateTarget target = shell::platform::kUpdateTarget;
  // Timeouts and redirects; every status is handed back whatever this says.
  http::Settings http = default_http_settings();

  static http::Settings default_http_settings();
};

// A release that the service offers and that is newer than the running version.
struct Release {
  semver::Version version;
  std::optional<std::string> notes;
  std::optional<rfc3339::DateTime> pub_date;
  PlatformPackage package;  // the one for this target
};

class Updater {
 public:
  // For every endpoint in turn: GET it with Accept "application/json" unless
  // the client's headers set one. 204 ends the check with no update; another
  // 2xx with a reply that parses ends the loop; other statuses are skipped.
  // Then the package for the target is chosen (which can fail even for a
  // release that is not newer) and the version compared.
  Result<std::optional<Release>> check() const;

  // Called after every chunk of the body with the bytes so far and the
  // Content-Length when the answer gave a valid one.
  using Progress = std::function<void(std::uint64_t downloaded, std::optional<std::uint64_t> total)>;
  // GETs the package with Accept "application/octet-stream" unless set. A
  // status outside 200-299 fails "Download request failed with status: <code> <reason>".
  Result<std::vector<std::uint8_t>> download(const Release& release, const Progress& progress) const;

  const Config& config() const { return config_; }
  const http::Headers& headers() const { return headers_; }
  const semver::Version& current_version() const { return current_; }

 private:
  friend Result<Updater> build_updater(Config config, semver::Version current,
                                       const std::optional<std::string>& token, ClientOptions options);
  Updater() = default;
  http::Request request(std::string url, std::string_view accept) const;

  Config config_;
  semver::Version current_;
  ClientOptions options_;
  http::Headers headers_;  // sent with every request ("authorization")
};

// Adds "authorization: Bearer <token>" when there is a token ("Invalid auth
// header: failed to parse header value" for a control character other than
// tab, or DEL), then checks the endpoints: "Updater does not have any
// endpoints set." for none, and "The configured updater endpoint must use a
// secure protocol like `https`." for one that is not https unless insecure
// transport is allowed.
Result<Updater> build_updater(Config config, semver::Version current, const std::optional<std::string>& token,
                              ClientOptions options);

// The User-Agent of the update client.
std::string user_agent();

// The page's UpdateInfo: {available, version, current_version, notes, pub_date, mandatory}.
Json update_info(const semver::Version& current, const std::optional<Release>& release);

// The "update-progress" payload: {downloaded, total, percentage}; percentage
// is 0.0 without a total and null when it is not finite (a total of 0).
Json progress_payload(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The status's reason phrase ("Not Found"); the received one for codes not known here.
std::string reason_phrase(int status, std::string_view received);

}  // namespace vexa::updater
