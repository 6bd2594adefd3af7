/*
 * Sorts incoming URL texts into reader links, sign-in returns and the rest, and passes the first
 * two kinds on to the page as events. Texts arrive by two ways: the deep-link plugin's event, for
 * which app_setup() registers the listener, and the arguments of a second launch. Both test for a
 * reader link first. A second launch also brings the main window forward when an argument matches,
 * which the event path does not do.
 */
#include "lib/deep_links.hpp"

#include <array>
#include <cstdio>
#include <optional>

#include "context/configuration.hpp"
#include "lib/app_state.hpp"
#include "shell/core/window.hpp"
#include "support/url/url.hpp"

namespace vexa::app {

namespace {

// Tested in this order.
constexpr std::array<std::string_view, 4> kCustomSchemes = {"folioport", "vexa", "folioport-test", "vexa-test"};
// Holds the schemes of kCustomSchemes with "://" added; a scheme added to one list belongs in the
// other too.
constexpr std::array<std::string_view, 4> kAppLinkPrefixes = {"folioport://", "vexa://", "folioport-test://",
                                                              "vexa-test://"};
constexpr std::array<std::string_view, 2> kSignInPrefixes = {"com.folioport.nativeapp://", "com.vexa.vuvivi://"};

// One fixed line on standard output, flushed so that a reader of a pipe sees it at once.
void print_line(std::string_view line) {
  // Text and newline go out in one fwrite call, so lines printed by other threads do not land
  // between them.
  std::string text(line);
  text.push_back('\n');
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

bool starts_with_any(std::string_view text, std::span<const std::string_view> prefixes) {
  for (std::string_view p : prefixes)
    if (text.starts_with(p)) return true;
  return false;
}

// Changes A to Z alone and ignores the locale; bytes of non-ASCII characters pass through as they
// are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A reader link: stored first, then sent, so a page that answers the event by
// asking for the pending link finds it.
void forward_reader_link(shell::App& app, const std::string& text) {
  pending_deep_link().replace(text);
  (void)app.emit("reader-deep-link", Json(text));
}

void forward_sign_in_return(shell::App& app, const std::string& text) {
  (void)app.emit("oauth-callback", Json(text));
}

// Asks the window "main" for the input focus on the main thread.
void focus_main_window(shell::App& app) {
  // The window is looked up when the task runs, not when it is posted, so one closed in between is
  // simply skipped. The task holds a reference to `app`, which must outlive it.
  shell::post_to_main([&app] {
    shell::Window* w = app.window("main");
    if (w && w->webview_label() == w->label()) w->set_focus();
  });
}

}  // namespace

bool is_reader_link(std::string_view text, std::span<const std::string_view> web_app_hosts) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view scheme = text.substr(0, sep);
  std::string_view rest = text.substr(sep + 3);

  // The delimiters are ASCII, so a byte search finds the same place as a
  // search over UTF-8 characters.
  std::size_t end = rest.find_first_of("/?#");
  std::string_view authority = end == std::string_view::npos ? rest : rest.substr(0, end);
  // The path stays empty when "?" or "#" comes before any "/". Otherwise it keeps its query and
  // fragment, which does no harm as only its beginning is compared.
  std::string_view path = (end != std::string_view::npos && rest[end] == '/') ? rest.substr(end) : std::string_view();

  // The scheme is compared with case, and the authority plays no part for these schemes.
  for (std::string_view s : kCustomSchemes)
    if (scheme == s) return path.starts_with("/read/");

  if (scheme == "https") {
    if (authority.empty()) return false;
    std::string host = ascii_lower(authority);
    bool known = false;
    for (std::string_view h : web_app_hosts)
      if (host == h) known = true;
    if (!known) return false;
    return path.starts_with("/read/") || path.starts_with("/native/read/");
  }
  return false;
}

bool is_reader_link(std::string_view text) {
  const auto hosts = context::web_app_hosts();
  return is_reader_link(text, std::span<const std::string_view>(hosts.data(), hosts.size()));
}

bool is_sign_in_return(std::string_view text) { return starts_with_any(text, kSignInPrefixes); }

bool is_app_link(std::string_view text) { return starts_with_any(text, kAppLinkPrefixes); }

Result<void> app_setup(shell::App& app) {
  if (!app.plugin("deep-link")) fatal("state not managed for the deep-link plugin: the plugin is not registered");
  // The listener keeps a reference to `app`, so the application must live as long as the
  // registration.
  app.events().listen("deep-link://new-url", [&app](const Json& payload) { handle_deep_link_event(app, payload); });
  return {};
}

void handle_deep_link_event(shell::App& app, const Json& payload) {
  if (!payload.is_array()) return;
  std::optional<std::string> first;
  // The whole array is checked before anything is printed or sent: one non-string or unparsable
  // item drops the delivery even when the first URL is good.
  for (const Json& item : payload) {
    if (!item.is_string()) return;
    auto url = url::parse(item.get_ref<const std::string&>());
    if (!url) return;
    // The text tested and forwarded is the parsed URL written out again, whereas a second launch
    // uses its arguments exactly as given.
    if (!first) first = url->href();
  }
  if (!first) {
    print_line("No URLs found in deep link event");
    return;
  }
  const std::string& text = *first;
  print_line("Received a deep link");
  if (is_reader_link(text)) {
    print_line("Emitting reader-deep-link");
    forward_reader_link(app, text);
  } else if (is_sign_in_return(text)) {
    print_line("Emitting oauth-callback");
    forward_sign_in_return(app, text);
  } else {
    print_line("Ignoring an unrecognised deep link");
  }
}

void handle_second_instance(shell::App& app, std::vector<std::string> args, std::string /*cwd*/) {
  print_line("Single instance callback received (" + std::to_string(args.size()) + " args)");
  // The first matching argument wins and later ones are ignored. Without a match the window is
  // left alone.
  for (const std::string& arg : args) {
    if (is_reader_link(arg)) {
      print_line("Found a URL in args");
      print_line("Detected reader deep link");
      forward_reader_link(app, arg);
    } else if (is_sign_in_return(arg)) {
      print_line("Found a URL in args");
      print_line("Detected OAuth callback");
      forward_sign_in_return(app, arg);
    } else if (is_app_link(arg)) {
      print_line("Found a URL in args");
      print_line("Detected app link: bringing the app forward");
    } else {
      continue;
    }
    focus_main_window(app);
    return;
  }
}

}  // namespace vexa::app
