/*
 * Turns the update service's JSON into a RemoteRelease, picks the package for a target from it,
 * and fills in endpoint placeholders. parse_release walks the top-level members once and hands
 * nested platform entries to parse_platform; repeated keys are found by asking the
 * duplicate-tracking document for a JSON pointer. The reply ends up with either a platform list or
 * one top-level package, and select_package relies on that split. The functions keep no state, and
 * failures come back as texts.
 */
#include "updater/release.hpp"

#include <exception>

#include "support/url/url.hpp"

namespace vexa::updater {

namespace {

// How a JSON value is named in an "invalid type" text.
std::string describe(const Json& v) {
  // Scalars show their value and containers just their kind: 5 becomes "integer `5`", an array
  // "sequence". dump() supplies the quotes and escapes of a string.
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::string: return "string " + v.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Returns the bare unexpected value, so a caller can return it directly whatever its own Result
// type is.
tl::unexpected<std::string> invalid_type(const Json& v, std::string_view expected) {
  return fail("invalid type: " + describe(v) + ", expected " + std::string(expected));
}

// An optional text member: null is absent.
Result<std::optional<std::string>> optional_text(const Json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  if (!v.is_string()) return invalid_type(v, "a string");
  return std::optional<std::string>(v.get<std::string>());
}

// Answers the parser's normalised href, not the text as received.
Result<std::string> url_text(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a URL");
  std::string text = v.get<std::string>();
  auto parsed = url::parse(text);
  if (!parsed) return fail("invalid value for `url`: " + parsed.error());
  return parsed->href();
}

// `pointer` is the entry's place in the document, such as "/platforms/linux-x86_64"; it is needed
// because repeated keys are recorded in `doc` by path. The signature is kept as text, without
// looking at its Base64.
Result<PlatformPackage> parse_platform(const Json& v, const std::string& pointer, const JsonWithDuplicates& doc) {
  if (!v.is_object()) return invalid_type(v, "struct ReleaseManifestPlatform");
  std::optional<std::string> url, signature;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    if (key != "url" && key != "signature") continue;
    // Tested before the value's type, so a repeated key is reported as such even when its value is
    // also wrong.
    if (doc.has_duplicate(pointer + "/" + json_pointer_token(key))) return fail("duplicate field `" + key + "`");
    if (key == "url") {
      auto u = url_text(it.value());
      if (!u) return fail(u.error());
      url = std::move(*u);
    } else {
      if (!it.value().is_string()) return invalid_type(it.value(), "a string");
      signature = it.value().get<std::string>();
    }
  }
  if (!url) return fail("missing field `url`");
  if (!signature) return fail("missing field `signature`");
  return PlatformPackage{std::move(*url), std::move(*signature)};
}

Result<semver::Version> parse_version(const Json& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  // Borrows the string inside `v`, so dropping the "v"s copies nothing: "vv1.2.3" is parsed as
  // "1.2.3".
  std::string_view text = v.get_ref<const std::string&>();
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  return semver::parse(text);
}

// Called after the tracking parser has refused the body. It parses again just to obtain the
// exception's text, and falls back to a plain message if this parse succeeds.
std::string json_reason(std::string_view body) {
  try {
    Json ignored = Json::parse(body);
    (void)ignored;
  } catch (const std::exception& e) {
    return std::string("invalid JSON: ") + e.what();
  }
  return "invalid JSON";
}

// Continues after the inserted text, so a replacement that contains `from` is not expanded again.
// `from` must not be empty, since an empty search text would match without end.
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

// A "+" in a query is commonly read as a space, which would damage build metadata: "1.2.3+4"
// becomes "1.2.3%2B4".
std::string encode_version(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would be negative and pass the "< 0x20" test; as
    // unsigned they are copied through unchanged.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '+') {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<RemoteRelease> parse_release(std::string_view body) {
  auto doc = parse_json_tracking_duplicates(body);
  if (!doc) return fail(json_reason(body));
  const Json& root = doc->value;
  if (!root.is_object()) return invalid_type(root, "struct RemoteRelease");

  RemoteRelease release;
  bool have_version = false;
  std::optional<std::string> url, signature;
  bool have_platforms = false;

  // Members are checked as they are met, so with several faults the first one in iteration order
  // decides the message. Missing members are looked for after the loop.
  for (auto it = root.begin(); it != root.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    const bool duplicated = doc->has_duplicate("/" + json_pointer_token(key));
    if (key == "version" || key == "name") {
      // "name" is another spelling of "version"; both together are a duplicate.
      if (duplicated || have_version) return fail("duplicate field `version`");
      auto version = parse_version(value);
      if (!version) return fail(version.error());
      release.version = std::move(*version);
      have_version = true;
    } else if (key == "notes") {
      if (duplicated) return fail("duplicate field `notes`");
      auto notes = optional_text(value);
      if (!notes) return fail(notes.error());
      release.notes = std::move(*notes);
    } else if (key == "pub_date") {
      if (duplicated) return fail("duplicate field `pub_date`");
      auto text = optional_text(value);
      if (!text) return fail(text.error());
      // A null date leaves pub_date unset, while a malformed one refuses the whole reply.
      if (*text) {
        auto date = rfc3339::parse(**text);
        if (!date) return fail("invalid value for `pub_date`: " + date.error());
        release.pub_date = *date;
      }
    } else if (key == "platforms") {
      if (duplicated) return fail("duplicate field `platforms`");
      // Null counts as absent, which makes the top-level url and signature required.
      if (value.is_null()) continue;
      if (!value.is_object()) return invalid_type(value, "a map");
      std::vector<std::pair<std::string, PlatformPackage>> platforms;
      // One malformed entry refuses the reply, even if it belongs to a platform other than the
      // running one.
      for (auto p = value.begin(); p != value.end(); ++p) {
        auto entry = parse_platform(p.value(), "/platforms/" + json_pointer_token(p.key()), *doc);
        if (!entry) return fail(entry.error());
        platforms.emplace_back(p.key(), std::move(*entry));
      }
      release.platforms = std::move(platforms);
      // Set for an empty object too; such a reply parses, and select_package then finds no match.
      have_platforms = true;
    } else if (key == "url") {
      if (duplicated) return fail("duplicate field `url`");
      if (value.is_null()) continue;
      auto u = url_text(value);
      if (!u) return fail(u.error());
      url = std::move(*u);
    } else if (key == "signature") {
      if (duplicated) return fail("duplicate field `signature`");
      auto s = optional_text(value);
      if (!s) return fail(s.error());
      signature = std::move(*s);
    }
  }

  if (!have_version) return fail("missing field `version`");
  // When platforms are present, a top-level url and signature have still been validated above but
  // are dropped, which keeps `package` unset.
  if (!have_platforms) {
    if (!url) return fail("the `url` field was not set on the updater response");
    if (!signature) return fail("the `signature` field was not set on the updater response");
    release.package = PlatformPackage{std::move(*url), std::move(*signature)};
  }
  return release;
}

Result<PlatformPackage> select_package(const RemoteRelease& release, const shell::platform::UpdateTarget& target) {
  if (!release.platforms) {
    // parse_release does not produce this state; it covers a RemoteRelease filled in by other
    // means.
    if (!release.package) return fail("the `url` field was not set on the updater response");
    return *release.package;
  }
  const std::string base = std::string(target.target) + "-" + std::string(target.arch);
  const std::string keys[] = {base + "-" + std::string(target.bundle_type), base};
  // Keys form the outer loop so that the specific one wins wherever it stands in the object. For
  // linux, x86_64 and app, "linux-x86_64-app" is sought through the whole list before
  // "linux-x86_64".
  for (const std::string& key : keys) {
    for (const auto& [name, package] : *release.platforms)
      if (name == key) return package;
  }
  return fail("None of the fallback platforms `[\"" + keys[0] + "\", \"" + keys[1] +
              "\"]` were found in the response `platforms` object");
}

std::string render_endpoint(std::string_view endpoint, const semver::Version& current,
                            const shell::platform::UpdateTarget& target) {
  const std::pair<std::string_view, std::string> values[] = {
      {"current_version", encode_version(current.to_string())},
      {"target", std::string(target.target)},
      {"arch", std::string(target.arch)},
      {"bundle_type", std::string(target.bundle_type)},
  };
  std::string out(endpoint);
  for (const auto& [name, value] : values) {
    replace_all(out, "{{" + std::string(name) + "}}", value);
    // build_updater stores endpoints as normalised hrefs, in which the braces may already be
    // percent-encoded, so both spellings are replaced.
    replace_all(out, "%7B%7B" + std::string(name) + "%7D%7D", value);
  }
  return out;
}

}  // namespace vexa::updater
