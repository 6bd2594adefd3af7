#pragma once
// Deep links and second launches: reader links, sign-in returns and app links
// forwarded to the page.
//
// Every line printed here is a fixed text on standard output, flushed at
// once; a URL is never printed.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/app.hpp"

namespace vexa::app {

// Whether a URL text is a reader link: a custom-scheme link ("folioport",
// "vexa", "folioport-test", "vexa-test") whose path begins "/read/" (so an
// empty authority: "vexa:///read/..."), or an "https" link to one of the
// web-app hosts (compared after lowering ASCII letters; a port or user
// information makes it differ) whose path begins "/read/" or "/native/read/".
// Works on the bytes as given; nothing is normalised.
bool is_reader_link(std::string_view text, std::span<const std::string_view> web_app_hosts);
// The same against the four configured web-app hosts.
bool is_reader_link(std::string_view text);

// Sign-in returns: "com.folioport.nativeapp://" or "com.vexa.vuvivi://".
bool is_sign_in_return(std::string_view text);
// App links: "folioport://", "vexa://", "folioport-test://" or "vexa-test://".
bool is_app_link(std::string_view text);

// The setup hook: registers handle_deep_link_event as the listener of
// "deep-link://new-url". Ends the process when the deep-link plugin is not
// registered.
Result<void> app_setup(shell::App& app);

// One "deep-link://new-url" delivery: a JSON array of URL texts. Only the
// first URL is handled; a payload that is not an array of valid URLs is
// dropped without a word.
void handle_deep_link_event(shell::App& app, const Json& payload);

// One second launch: its arguments (the program path first) and working
// directory (unused). Runs on a runtime worker; the focus of "main" is posted
// to the main thread.
void handle_second_instance(shell::App& app, std::vector<std::string> args, std::string cwd);

}  // namespace vexa::app
