// The shell's argument reader over a page's JSON text, parsed as the bridge
// parses it (duplicate members tracked). Every failure carries one of the
// reader's three fixed texts; every value read has the requested type.
// The first input byte picks a bytes payload instead of JSON.

#include <string>
#include <type_traits>

#include "fuzz_support.hpp"
#include "shell/core/args.hpp"
#include "support/json/json.hpp"

using vexa::shell::ArgReader;
using vexa::shell::Payload;

namespace {

constexpr std::string_view kCommand = "download_file";

void check_failure(const std::string& error, std::string_view key) {
  const std::string k(key);
  const bool missing = error == "command download_file missing required key " + k;
  const bool invalid = error.starts_with("invalid args `" + k + "` for command `download_file`: ");
  const bool bytes = error == "command download_file expected a value for key " + k +
                                  " but the IPC call used a bytes payload";
  FUZZ_CHECK(missing || invalid || bytes, "unexpected reader text:", error);
}

template <class T>
void read_both(const ArgReader& args, std::string_view key) {
  auto r = args.required<T>(key);
  if (!r) check_failure(r.error(), key);
  auto o = args.optional<T>(key);
  if (!o) {
    check_failure(o.error(), key);
    FUZZ_CHECK(o.error().find("missing required key") == std::string::npos, o.error());
  }
  // Both reads see the same value: a required value that reads is also an
  // optional one that is present, and an optional read that fails means the
  // required one fails too.
  // (A raw JSON value is the exception: its decoder takes null as a value.)
  if (r && !std::is_same_v<T, vexa::Json>) FUZZ_CHECK(o && o->has_value(), std::string(key));
  if (!o) FUZZ_CHECK(!r, std::string(key));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Payload payload;
  if (data[0] == 'B') {
    payload = Payload(vexa::shell::Bytes(data + 1, data + size));
  } else {
    auto parsed = vexa::parse_json_tracking_duplicates(vexa::fuzz::as_text(data, size));
    if (!parsed) return 0;
    // Whatever the page sent must serialise without throwing.
    (void)vexa::dump_json(parsed->value);
    (void)vexa::shell::describe_json(parsed->value);
    for (const auto& d : parsed->duplicates) FUZZ_CHECK(d.starts_with('/'), d);
    payload = Payload(std::move(parsed->value));
    payload.set_duplicates(std::move(parsed->duplicates));
  }
  ArgReader args(kCommand, payload);
  read_both<std::string>(args, "id");
  read_both<std::string>(args, "url");
  read_both<vexa::shell::StringPairs>(args, "headers");
  read_both<bool>(args, "flag");
  read_both<std::uint64_t>(args, "count");
  read_both<std::int64_t>(args, "offset");
  read_both<double>(args, "ratio");
  read_both<std::vector<std::string>>(args, "names");
  read_both<vexa::Json>(args, "value");

  if (const vexa::Json* json = payload.json(); json && json->is_object()) {
    auto headers = args.optional<vexa::shell::StringPairs>("headers");
    if (headers && *headers) {
      const vexa::Json& h = *json->find("headers");
      FUZZ_CHECK(h.is_object() && (*headers)->size() == h.size(), vexa::dump_json(h));
    }
    if (auto n = args.optional<std::uint64_t>("count"); n && *n) {
      const vexa::Json& c = *json->find("count");
      FUZZ_CHECK(c.is_number(), vexa::dump_json(c));
    }
  }
  return 0;
}
