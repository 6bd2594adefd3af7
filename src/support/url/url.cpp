// The basic URL parser as a state machine over the UTF-8 bytes of the input,
// and the serialiser and component getters.
//
// Every delimiter the parser looks at is ASCII, and every percent-encode set
// holds all bytes above 0x7E, so working byte by byte gives the same result as
// working code point by code point on well-formed UTF-8.

#include "support/url/url.hpp"

#include <charconv>

#include "support/url/url_internal.hpp"

namespace vexa::url {
namespace detail {

namespace {

// Length of the well-formed sequence starting at in[i], or 0 when the bytes
// there are ill-formed; `bad` receives how many bytes one U+FFFD replaces.
size_t utf8_sequence(std::string_view in, size_t i, size_t& bad) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  unsigned char b = byte(i);
  bad = 1;
  if (b < 0x80) return 1;
  size_t needed;
  // These bounds apply to the second byte only and are widened again after it. The narrowed ones
  // refuse overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF (F4): in ED A0 80
  // the A0 exceeds 0x9F at k = 1, so bad is 1 and ED is replaced on its own.
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    needed = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
    needed = 2;
  } else if (b >= 0xF0 && b <= 0xF4) {
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
    needed = 3;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= needed; ++k) {
    if (i + k >= in.size()) {
      bad = k;
      return 0;
    }
    unsigned char c = byte(i + k);
    if (c < lower || c > upper) {
      bad = k;
      return 0;
    }
    lower = 0x80;
    upper = 0xBF;
  }
  return needed + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view in) {
  size_t bad;
  for (size_t i = 0; i < in.size();) {
    if (static_cast<unsigned char>(in[i]) < 0x80) {
      ++i;
      continue;
    }
    size_t len = utf8_sequence(in, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

// Returns whether anything was replaced. Since bad is at least 1 the loop advances, and the byte
// that broke a sequence is read again as a possible start, so E2 41 becomes U+FFFD followed by
// 'A'.
bool append_valid_utf8(std::string& out, std::string_view in) {
  bool replaced = false;
  size_t bad;
  for (size_t i = 0; i < in.size();) {
    size_t len = utf8_sequence(in, i, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      replaced = true;
      i += bad;
    } else {
      out.append(in.substr(i, len));
      i += len;
    }
  }
  return replaced;
}

}  // namespace detail

namespace {

using detail::ascii_lower;
using detail::encode_append;
using detail::encode_byte;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

constexpr int kEof = -1;

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The default port of a special scheme, or -1.
int default_port(std::string_view s) {
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return -1;
}

bool is_scheme_char(char c) {
  return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.';
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter pair must be the whole rest or be followed by a delimiter: "C:/x" and "C|" match,
// "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only a is lower-cased, so b must be given in lower case already.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

void shorten_path(Url& url) {
  auto& path = url.path;
  if (url.scheme == "file" && path.size() == 1 && is_normalized_windows_drive_letter(path[0]))
    return;
  if (!path.empty()) path.pop_back();
}

// Input clean-up: leading and trailing C0 controls and spaces are dropped,
// tabs and newlines removed anywhere, ill-formed UTF-8 replaced.
std::string_view clean_input(std::string_view input, std::string& storage) {
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
    input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  bool has_tab_or_newline = false;
  for (char c : input) has_tab_or_newline |= c == '\t' || c == '\n' || c == '\r';
  bool valid = detail::is_valid_utf8(input);
  // Input that needs no change is returned as a view of the caller's bytes, not a copy; otherwise
  // the view is into storage, so both must outlive the result.
  if (!has_tab_or_newline && valid) return input;
  std::string stripped;
  std::string_view source = input;
  if (has_tab_or_newline) {
    stripped.reserve(input.size());
    for (char c : input) {
      if (c != '\t' && c != '\n' && c != '\r') stripped.push_back(c);
    }
    source = stripped;
  }
  if (valid) {
    storage = std::move(stripped);
  } else {
    storage.clear();
    detail::append_valid_utf8(storage, source);
  }
  return storage;
}

// Special schemes other than file reach authority through the slash states; file has its own
// states and never takes user info or a port. Other schemes go to authority after "//", to path
// after a single "/", and to opaque_path when no slash follows the colon.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// Good for a single run(), which moves the result out and leaves p_ at the end. The input bytes
// and the base are borrowed and must outlive it.
class Parser {
 public:
  Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

  Result<Url> run();

 private:
  // The index is signed and either side of the input yields kEof, so looking ahead with p_ + 1
  // needs no bounds check.
  int at(ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < in_.size()
               ? static_cast<unsigned char>(in_[static_cast<size_t>(i)])
               : kEof;
  }
  // Has no bounds check, so callers test the index first. The unsigned cast matters where char is
  // signed: 0xFF would otherwise widen to -1 and look like kEof.
  int at_byte(size_t i) const { return static_cast<unsigned char>(in_[i]); }
  std::string_view rest_from_pointer() const {
    size_t from = static_cast<size_t>(p_);
    return from <= in_.size() ? in_.substr(from) : std::string_view{};
  }
  // The only place that writes the scheme, which keeps special_ in step with it.
  void set_scheme(std::string scheme) {
    url_.scheme = std::move(scheme);
    special_ = is_special_scheme(url_.scheme);
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  // Encodes the input from the current position up to `end` (npos: the end
  // of the input) into `out`, and leaves the position on the last byte taken.
  void take_run(std::string& out, size_t end, const detail::EncodeTable& table) {
    // end must lie beyond p_, which callers ensure by entering with a byte that is not a stop.
    // Stopping one short lets the increment in run() land on end; an empty run would step p_ back
    // and repeat the same byte for ever.
    if (end == std::string_view::npos) end = in_.size();
    const auto from = static_cast<size_t>(p_);
    detail::encode_append(out, in_.substr(from, end - from), table);
    p_ = static_cast<ptrdiff_t>(end) - 1;
  }
  // Ends of the authority and path: EOF, '/', '?', '#', and '\' in special URLs.
  bool is_authority_end(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }

  std::string_view in_;
  const Url* base_;
  Url url_;
  bool special_ = false;
  ptrdiff_t p_ = 0;
};

// Each pass shows the state the byte at p_, then the loop adds one. A case that wants the next
// state to see the same byte does --p_ first, so p_ can be -1 for a moment. The end of the input
// gets a pass of its own as kEof, which is where a state completes its last component.
Result<Url> Parser::run() {
  State state = State::scheme_start;
  // Shared by the states from the scheme to the path segments. Apart from the first scheme letter
  // and the drive letter in file_host, a state that switches on leaves it empty, since the next
  // one appends to it.
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  const auto n = static_cast<ptrdiff_t>(in_.size());

  for (;; ++p_) {
    const int c = at(p_);
    switch (state) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(static_cast<char>(c)));
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p_;
        }
        break;

      case State::scheme:
        if (is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.') {
          size_t end = static_cast<size_t>(p_);
          while (end < in_.size() && is_scheme_char(in_[end])) ++end;
          for (size_t i = static_cast<size_t>(p_); i < end; ++i) buffer += ascii_lower(in_[i]);
          p_ = static_cast<ptrdiff_t>(end) - 1;
        } else if (c == ':') {
          set_scheme(std::move(buffer));
          buffer.clear();
          if (url_.scheme == "file") {
            state = State::file;
          } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
            state = State::special_relative_or_authority;
          } else if (special_) {
            state = State::special_authority_slashes;
          } else if (at(p_ + 1) == '/') {
            state = State::path_or_authority;
            ++p_;
          } else {
            url_.opaque_path.emplace();
            state = State::opaque_path;
          }
        } else {
          // The text only looked like a scheme, as in "img/a.png" or a bare "img", so the letters
          // collected are dropped and all of it is read again as a relative reference.
          buffer.clear();
          state = State::no_scheme;
          p_ = -1;  // start over from the first code point
        }
        break;

      case State::no_scheme:
        if (base_ == nullptr) return fail("invalid URL: relative URL without a base");
        if (base_->opaque_path && c != '#')
          return fail("invalid URL: relative URL with a base that cannot hold one");
        // Here c is '#', the sole reference such a base allows, and this pass consumes it. The
        // base's query is kept, its fragment is not: "#c" against mailto:a?b#d gives mailto:a?b#c.
        if (base_->opaque_path) {
          set_scheme(base_->scheme);
          url_.opaque_path = base_->opaque_path;
          url_.query = base_->query;
          url_.fragment.emplace();
          state = State::fragment;
        } else if (base_->scheme != "file") {
          state = State::relative;
          --p_;
        } else {
          state = State::file;
          --p_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state = State::relative;
          --p_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
        } else {
          state = State::path;
          --p_;
        }
        break;

      case State::relative:
        set_scheme(base_->scheme);
        if (c == '/') {
          state = State::relative_slash;
        } else if (special_ && c == '\\') {
          state = State::relative_slash;
        } else {
          copy_authority_from_base();
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path(url_);
            state = State::path;
            --p_;
          }
        }
        break;

      case State::relative_slash:
        if (special_ && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
        } else {
          copy_authority_from_base();
          state = State::path;
          --p_;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && at(p_ + 1) == '/') {
          state = State::special_authority_ignore_slashes;
          ++p_;
        } else {
          state = State::special_authority_ignore_slashes;
          --p_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          --p_;
        }
        break;

      case State::authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials once another follows, so it is
          // put back as %40: "a@b@h" gives the user name a%40b. Only the first ':' separates;
          // later ones go into the password.
          std::string* target = password_token_seen ? &url_.password : &url_.username;
          if (at_sign_seen) target->append("%40");
          at_sign_seen = true;
          for (char b : buffer) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              target = &url_.password;
              continue;
            }
            encode_byte(*target, static_cast<unsigned char>(b), detail::kUserinfo);
          }
          buffer.clear();
        } else if (is_authority_end(c)) {
          if (at_sign_seen && buffer.empty())
            return fail("invalid URL: credentials without a host");
          p_ -= static_cast<ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::host;
        } else {
          size_t end = static_cast<size_t>(p_);
          while (end < in_.size() && in_[end] != '@' && !is_authority_end(at_byte(end))) ++end;
          buffer.append(in_.substr(static_cast<size_t>(p_), end - static_cast<size_t>(p_)));
          p_ = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::host:
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("invalid URL: missing host");
          auto host = detail::parse_host(buffer, special_);
          if (!host) return tl::unexpected(std::move(host.error()));
          url_.host = std::move(*host);
          buffer.clear();
          state = State::port;
        } else if (is_authority_end(c)) {
          --p_;
          if (special_ && buffer.empty()) return fail("invalid URL: missing host");
          auto host = detail::parse_host(buffer, special_);
          if (!host) return tl::unexpected(std::move(host.error()));
          url_.host = std::move(*host);
          buffer.clear();
          state = State::path_start;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          // Starts one past p_ because the current byte can itself be a bracket, or a ':' within
          // brackets, at which the scan would stop without taking anything.
          size_t end = static_cast<size_t>(p_) + 1;
          while (end < in_.size() && in_[end] != ':' && in_[end] != '[' && in_[end] != ']' &&
                 !is_authority_end(at_byte(end)))
            ++end;
          buffer.append(in_.substr(static_cast<size_t>(p_), end - static_cast<size_t>(p_)));
          p_ = static_cast<ptrdiff_t>(end) - 1;
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer.push_back(static_cast<char>(c));
        } else if (is_authority_end(c)) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Checked after each digit, so the value is at most 65535 before it is multiplied
              // and cannot overflow however many digits there are.
              if (port > 65535) return fail("invalid URL: port out of range");
            }
            if (static_cast<int>(port) == default_port(url_.scheme)) {
              url_.port.reset();
            } else {
              url_.port = static_cast<uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::path_start;
          --p_;
        } else {
          return fail("invalid URL: invalid port");
        }
        break;

      case State::file:
        set_scheme("file");
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          url_.path = base_->path;
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(rest_from_pointer())) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state = State::path;
            --p_;
          }
        } else {
          state = State::path;
          --p_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(rest_from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state = State::path;
          --p_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p_;
          if (is_windows_drive_letter(buffer)) {
            // A drive letter in the host position is the first path segment;
            // the buffer carries over into the path state.
            state = State::path;
          } else if (buffer.empty()) {
            url_.host.emplace();
            state = State::path_start;
          } else {
            auto host = detail::parse_host(buffer, true);
            if (!host) return tl::unexpected(std::move(host.error()));
            if (*host == "localhost") host->clear();
            url_.host = std::move(*host);
            buffer.clear();
            state = State::path_start;
          }
        } else {
          buffer.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special_) {
          state = State::path;
          if (c != '/' && c != '\\') --p_;
        } else if (c == '?') {
          url_.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          state = State::path;
          if (c != '/') --p_;
        }
        break;

      case State::path:
        if (c == kEof || c == '/' || (special_ && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special_ && c == '\\');
          // A dot segment at the very end leaves an empty segment behind to keep the trailing
          // slash: "/a/b/.." becomes "/a/", and so does "/a/.". Followed by another slash it adds
          // nothing.
          if (is_double_dot(buffer)) {
            shorten_path(url_);
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot(buffer)) {
            if (!slash) url_.path.emplace_back();
          } else {
            // Storing ':' for '|' is what lets shorten_path() recognise the drive letter later and
            // refuse to remove it.
            if (url_.scheme == "file" && url_.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url_.path.push_back(std::move(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url_.query.emplace();
            state = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::fragment;
          }
        } else {
          // The whole segment is encoded in one go.
          size_t end = static_cast<size_t>(p_);
          while (end < in_.size() && in_[end] != '/' && in_[end] != '?' && in_[end] != '#' &&
                 !(special_ && in_[end] == '\\'))
            ++end;
          take_run(buffer, end, detail::kPath);
        }
        break;

      case State::opaque_path:
        if (c == '?') {
          url_.query.emplace();
          state = State::query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state = State::fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment is encoded so that the
          // path keeps it when those are later removed.
          int next = at(p_ + 1);
          url_.opaque_path->append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEof) {
          size_t end = in_.find_first_of(" ?#", static_cast<size_t>(p_));
          take_run(*url_.opaque_path, end, detail::kC0Control);
        }
        break;

      case State::query:
        // States that switch here have already engaged query, which is why it can be dereferenced.
        // A lone "?" therefore leaves an empty but present query, which href() writes and search()
        // hides.
        if (c == '#') {
          url_.fragment.emplace();
          state = State::fragment;
        } else if (c != kEof) {
          take_run(*url_.query, in_.find('#', static_cast<size_t>(p_)),
                   special_ ? detail::kSpecialQuery : detail::kQuery);
        }
        break;

      case State::fragment:
        if (c != kEof) take_run(*url_.fragment, in_.size(), detail::kFragment);
        break;
    }
    // Tested after the switch, not in the loop head: a state that stepped back at the end leaves
    // p_ at n - 1, so the next state still gets its pass with kEof.
    if (p_ >= n) break;
  }
  return std::move(url_);
}

void append_port(std::string& out, uint16_t port) {
  char digits[8];
  // A port has at most five digits, so the buffer cannot be too small and the error code can be
  // ignored.
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, port);
  (void)ec;
  out.push_back(':');
  out.append(digits, end);
}

void append_path(std::string& out, const Url& url) {
  if (url.opaque_path) {
    out += *url.opaque_path;
    return;
  }
  for (const auto& segment : url.path) {
    out.push_back('/');
    out += segment;
  }
}

}  // namespace

bool Url::is_special() const { return is_special_scheme(scheme); }

std::string Url::href() const {
  std::string out;
  // Only a reservation, so an inexact sum is harmless to the result. The 4 covers "//", ':' and
  // '@'; the 8 leaves room for a port such as ":65535".
  size_t size = scheme.size() + 1 + username.size() + password.size() + 4 +
                (host ? host->size() + 8 : 0) + (query ? query->size() + 1 : 0) +
                (fragment ? fragment->size() + 1 : 0) + (opaque_path ? opaque_path->size() : 0);
  for (const auto& segment : path) size += segment.size() + 1;
  out.reserve(size);
  out += scheme;
  out.push_back(':');
  if (host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += *host;
    if (port) append_port(out, *port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Keeps "//" at the start of the path from reading as an authority.
    out += "/.";
  }
  append_path(out, *this);
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme + "://" + host.value_or("");
    if (port) append_port(out, *port);
    return out;
  }
  return "null";
}

std::string Url::pathname() const {
  std::string out;
  append_path(out, *this);
  return out;
}

std::string Url::search() const {
  if (!query || query->empty()) return {};
  return "?" + *query;
}

std::string Url::hash() const {
  if (!fragment || fragment->empty()) return {};
  return "#" + *fragment;
}

std::string Url::host_with_port() const {
  if (!host) return {};
  std::string out = *host;
  if (port) append_port(out, *port);
  return out;
}

Result<Url> parse(std::string_view input, const Url* base) {
  // Declared out here because cleaned may point into it while the parser runs.
  std::string storage;
  std::string_view cleaned = clean_input(input, storage);
  return Parser(cleaned, base).run();
}

Result<Url> parse(std::string_view input, std::string_view base) {
  // The base is parsed without a base of its own, so it has to be absolute. It lives until the
  // call below returns, as the parser only keeps a pointer to it.
  auto parsed_base = parse(base);
  if (!parsed_base) return fail("invalid URL: invalid base URL");
  return parse(input, &*parsed_base);
}

void percent_encode_append(std::string& out, std::string_view input, EncodeSet set) {
  // A set value that matches none of the cases falls back to this table.
  const detail::EncodeTable* table = &detail::kC0Control;
  switch (set) {
    case EncodeSet::c0_control:
      table = &detail::kC0Control;
      break;
    case EncodeSet::fragment:
      table = &detail::kFragment;
      break;
    case EncodeSet::query:
      table = &detail::kQuery;
      break;
    case EncodeSet::special_query:
      table = &detail::kSpecialQuery;
      break;
    case EncodeSet::path:
      table = &detail::kPath;
      break;
    case EncodeSet::userinfo:
      table = &detail::kUserinfo;
      break;
    case EncodeSet::component:
      table = &detail::kComponent;
      break;
  }
  encode_append(out, input, *table);
}

}  // namespace vexa::url
