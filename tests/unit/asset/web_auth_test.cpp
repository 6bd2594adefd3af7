// The web-authentication plugin answers that this platform has no such session.

#include <gtest/gtest.h>

#include "plugin_caller.hpp"
#include "test_app.hpp"
#include "shell/plugins/web-auth/web_auth.hpp"

namespace vexa {
namespace {

TEST(WebAuth, AuthenticateIsRefusedWithAClearText) {
  testing::TestApp app;
  auto plugin = plugins::make_web_auth_plugin();
  EXPECT_EQ(plugin->name(), "web-auth");
  test::Caller caller{app, *plugin};
  EXPECT_EQ(caller.text("authenticate", shell::Payload(Json{{"url", "https://example.org/"}, {"callbackScheme", "x"}})),
            "error: web authentication sessions are not available on this platform");
  shell::Invocation inv;
  EXPECT_FALSE(plugin->handle("open", inv));
}

}  // namespace
}  // namespace vexa
