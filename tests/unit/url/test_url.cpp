// URL parser tests: the public URL Standard test data, run case by case, plus
// the addresses this product depends on.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "support/json/json.hpp"
#include "support/url/url.hpp"

namespace {

using vexa::url::parse;
using vexa::url::Url;

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The data holds lone surrogates (\uD800 and the like), which the URL API
// receives as U+FFFD. The JSON reader refuses them, so they are rewritten to
// \uFFFD before parsing.
std::string lone_surrogates_to_replacement(const std::string& text) {
  auto hex4 = [&](size_t at, unsigned& value) {
    if (at + 4 > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = text[i];
      unsigned d;
      if (c >= '0' && c <= '9') {
        d = static_cast<unsigned>(c - '0');
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        d = static_cast<unsigned>((c | 0x20) - 'a' + 10);
      } else {
        return false;
      }
      value = value * 16 + d;
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    unsigned unit = 0;
    if (text[i + 1] != 'u' || !hex4(i + 2, unit)) {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    unsigned next = 0;
    bool high = unit >= 0xD800 && unit <= 0xDBFF;
    bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (high && i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
        hex4(i + 8, next) && next >= 0xDC00 && next <= 0xDFFF) {
      out.append(text, i, 12);
      i += 11;
    } else if (high || low) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 6);
      i += 5;
    }
  }
  return out;
}

vexa::Json load(const std::string& name) {
  std::string text = read_file(std::string(VEXA_TESTDATA_DIR) + "/url/" + name);
  auto json = vexa::parse_json(lone_surrogates_to_replacement(text));
  EXPECT_TRUE(json.has_value()) << name;
  return json ? *json : vexa::Json::array();
}

// Inputs are shown with control and non-ASCII bytes escaped.
std::string printable(const std::string& s) {
  std::string out;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    auto b = static_cast<unsigned char>(ch);
    if (b >= 0x20 && b < 0x7F) {
      out.push_back(ch);
    } else {
      out += "\\x";
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 0xF]);
    }
  }
  return out;
}

// Cases of urltestdata.json that this build does not meet, keyed by input.
//
// libidn2 validates labels by IDNA2008, which disallows symbols such as
// U+2603 SNOWMAN that UTS #46 keeps as valid, so these domains are refused
// where the data expects "xn--n3h".
const std::set<std::string> kExpectedFailures = {
    "ftp://%e2%98%83",
    "https://%e2%98%83",
};

struct Getters {
  std::string href, protocol, username, password, host, hostname, port, pathname, search, hash,
      origin;
};

Getters getters(const Url& url) {
  return {url.href(),
          url.scheme + ":",
          url.username,
          url.password,
          url.host_with_port(),
          url.host.value_or(""),
          url.port ? std::to_string(*url.port) : "",
          url.pathname(),
          url.search(),
          url.hash(),
          url.origin()};
}

// Runs one case; answers the mismatches (empty when the case passes).
std::string run_case(const vexa::Json& test) {
  const std::string input = test["input"].get<std::string>();
  const bool expect_failure = test.value("failure", false);
  vexa::Result<Url> result;
  if (test["base"].is_null()) {
    result = parse(input);
  } else {
    result = parse(input, std::string_view(test["base"].get<std::string>()));
  }
  if (expect_failure)
    return result ? "parsed as " + printable(result->href()) + ", expected failure" : "";
  if (!result)
    return "failed (" + result.error() + "), expected " + test["href"].get<std::string>();

  Getters got = getters(*result);
  std::string mismatches;
  auto check = [&](const char* key, const std::string& actual) {
    if (!test.contains(key)) return;
    const std::string expected = test[key].get<std::string>();
    if (actual != expected)
      mismatches += std::string(" ") + key + ": got \"" + printable(actual) + "\" expected \"" +
                    printable(expected) + "\";";
  };
  check("href", got.href);
  check("protocol", got.protocol);
  check("username", got.username);
  check("password", got.password);
  check("host", got.host);
  check("hostname", got.hostname);
  check("port", got.port);
  check("pathname", got.pathname);
  check("search", got.search);
  check("hash", got.hash);
  check("origin", got.origin);
  return mismatches;
}

TEST(UrlTestData, EveryCase) {
  const vexa::Json data = load("urltestdata.json");
  int cases = 0;
  int passed = 0;
  for (const auto& test : data) {
    if (test.is_string()) continue;  // comments
    ++cases;
    const std::string input = test["input"].get<std::string>();
    const std::string base = test["base"].is_null() ? "null" : test["base"].get<std::string>();
    std::string mismatch = run_case(test);
    bool expected_to_fail = kExpectedFailures.count(input) != 0;
    if (mismatch.empty()) {
      ++passed;
      EXPECT_FALSE(expected_to_fail)
          << "listed as an expected failure but passes: " << printable(input);
    } else if (!expected_to_fail) {
      ADD_FAILURE() << "input \"" << printable(input) << "\" base \"" << printable(base)
                    << "\": " << mismatch;
    }
  }
  EXPECT_EQ(cases, 891);
  std::cout << "urltestdata.json: " << passed << " of " << cases << " cases pass\n";
}

// percent-encoding.json: only the UTF-8 outputs apply, since this parser
// always encodes the query as UTF-8; the other encodings are skipped. Each
// input goes into both the query and the fragment of a special URL.
TEST(UrlTestData, PercentEncodingUtf8) {
  const vexa::Json data = load("percent-encoding.json");
  int checked = 0;
  for (const auto& test : data) {
    if (test.is_string() || !test["output"].contains("utf-8")) continue;
    const std::string input = test["input"].get<std::string>();
    const std::string expected = test["output"]["utf-8"].get<std::string>();
    auto url = parse("https://doesnotmatter.invalid/?" + input + "#" + input);
    ASSERT_TRUE(url.has_value()) << printable(input);
    EXPECT_EQ(url->search(), "?" + expected) << printable(input);
    EXPECT_EQ(url->hash(), "#" + expected) << printable(input);
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Addresses this product relies on: reader links, the sign-in return, and the
// normalisation that deep links are compared after.
TEST(Url, ProductAddresses) {
  struct Case {
    const char* input;
    const char* href;
    const char* scheme;
    const char* host;  // nullptr: no host
    const char* pathname;
    const char* search;
  };
  const Case cases[] = {
      {"vexa:///read/1/2?p=3", "vexa:///read/1/2?p=3", "vexa", "", "/read/1/2", "?p=3"},
      {"https://APP.Example:443/read/x", "https://app.example/read/x", "https", "app.example",
       "/read/x", ""},
      {"com.vexa.vuvivi://callback?code=x", "com.vexa.vuvivi://callback?code=x", "com.vexa.vuvivi",
       "callback", "", "?code=x"},
      {"VEXA://read/1/2", "vexa://read/1/2", "vexa", "read", "/1/2", ""},
      {"https://app.example:8443/a/./b/../c?note=1", "https://app.example:8443/a/c?note=1", "https",
       "app.example:8443", "/a/c", "?note=1"},
      {"com.vexa.vuvivi:/logout", "com.vexa.vuvivi:/logout", "com.vexa.vuvivi", nullptr, "/logout",
       ""},
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    if (c.host == nullptr) {
      EXPECT_FALSE(url->host.has_value()) << c.input;
    } else {
      EXPECT_EQ(url->host_with_port(), c.host) << c.input;
    }
    EXPECT_EQ(url->pathname(), c.pathname) << c.input;
    EXPECT_EQ(url->search(), c.search) << c.input;
  }
  auto normalised = parse("https://APP.Example:443/read/x");
  ASSERT_TRUE(normalised.has_value());
  EXPECT_FALSE(normalised->port.has_value());
  EXPECT_EQ(normalised->path, (std::vector<std::string>{"read", "x"}));
}

// Failures name a reason and never repeat the input, which may carry tokens.
TEST(Url, FailureTextHidesInput) {
  const char* inputs[] = {"https://secret-token@", "https://secret-token:99999/",
                          "https://[secret-token]/", "secret-token", "http://secret token/"};
  for (const char* input : inputs) {
    auto url = parse(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_EQ(url.error().rfind("invalid URL: ", 0), 0u) << url.error();
    EXPECT_EQ(url.error().find("secret"), std::string::npos) << url.error();
  }
  EXPECT_FALSE(parse("a", std::string_view("not a base")).has_value());
}

// Domain handling around libidn2: labels are converted one by one, so the
// whole-name length limit and the hyphen rules of IDNA2008 do not apply.
TEST(Url, InternationalDomains) {
  const std::string long_name = std::string(60, 'a') + "." + std::string(60, 'b') + "." +
                                std::string(60, 'c') + "." + std::string(60, 'd') + "." +
                                std::string(60, 'e');
  const std::optional<std::string> failure;
  struct Case {
    std::string input;
    std::optional<std::string> host;  // nullopt: failure
  };
  const Case cases[] = {
      {"http://\xC3\x9C"
       "BER.de/",
       "xn--ber-goa.de"},
      {"http://Fa\xC3\x9F.de/", "xn--fa-hia.de"},  // non-transitional: sharp s is kept
      {"http://a.b\xE3\x80\x82"
       "c\xEF\xBC\x8E"
       "d/",
       "a.b.c.d"},
      {"http://" + long_name + ".\xC3\xBC/", long_name + ".xn--tda"},
      {"http://-x.\xC3\xBC/", "-x.xn--tda"},
      {"http://ab--c.\xC3\xBC/", "ab--c.xn--tda"},
      {"http://a\xE2\x80\x8C"
       "b.com/",
       failure},                             // ZWNJ outside its joining context
      {"http://xn--a.\xC3\xBC/", failure},   // bad Punycode in a non-ASCII name
      {"http://\xC3\xBC%00.com/", failure},  // NUL inside a non-ASCII label
      {"http://xn--a.com/", "xn--a.com"},    // an ASCII name is only lower-cased
      {"http://EXAMPLE.xn--Zca/", "example.xn--zca"},
      {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com/", failure},  // maps to "%41"
  };
  for (const auto& c : cases) {
    auto url = parse(c.input);
    if (!c.host) {
      EXPECT_FALSE(url.has_value()) << printable(c.input);
    } else {
      ASSERT_TRUE(url.has_value()) << printable(c.input) << ": " << url.error();
      EXPECT_EQ(url->host.value_or("-"), *c.host) << printable(c.input);
    }
  }
}

TEST(Url, ComponentEncodeSet) {
  // The component set is not reached by the parser itself.
  std::string out;
  vexa::url::percent_encode_append(out, "a b&c/d=e+f,g$h%i~j\xC3\xA9",
                                   vexa::url::EncodeSet::component);
  EXPECT_EQ(out, "a%20b%26c%2Fd%3De%2Bf%2Cg%24h%25i~j%C3%A9");
}

}  // namespace
