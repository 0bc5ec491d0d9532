// The web contexts windows are made in: the page scheme registered as secure, the data folder, automation for
// WebDriver sessions, and the user agent the page sees.

#include <cstdlib>

#include "shell/window_private.hpp"

namespace shell {

// The system's user agent with the platform words replaced, so the page takes the platform it is written for.
std::string user_agent(WebKitSettings* settings, const std::string& platform) {
  std::string ua = webkit_settings_get_user_agent(settings);
  if (platform.empty()) return ua;
  const auto open = ua.find('('), close = ua.find(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return ua;
  return ua.substr(0, open + 1) + platform + ua.substr(close);
}

WebKitWebContext* GtkLoop::context_for(const std::string& data_dir) {
  if (auto it = contexts_.find(data_dir); it != contexts_.end()) return it->second;
  WebKitWebContext* ctx;
  if (data_dir.empty()) {
    ctx = webkit_web_context_new();
  } else {
    // The web view keeps its files in a folder of its own inside the data folder.
    const std::string base = data_dir + "/WebKit";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", base.c_str(), "base-cache-directory", (base + "/cache").c_str(), nullptr);
    ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
  }
  webkit_web_context_register_uri_scheme(ctx, config_.scheme.c_str(), on_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
  if (config_.automation && !automation_context_) {
    automation_context_ = ctx;
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                       guarded([&] {
                         auto& loop = *static_cast<GtkLoop*>(data);
                         WebKitApplicationInfo* info = webkit_application_info_new();
                         webkit_application_info_set_name(info, loop.config().name.c_str());
                         webkit_automation_session_set_application_info(session, info);
                         webkit_application_info_unref(info);
                         g_signal_connect(
                             session, "create-web-view",
                             G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                               return guarded([&]() -> WebKitWebView* {
                                 auto& l = *static_cast<GtkLoop*>(d);
                                 // The session may ask before the first window is made.
                                 while (l.windows().empty() && !l.quit_)
                                   g_main_context_iteration(nullptr, TRUE);
                                 auto all = l.windows();
                                 return all.empty() ? nullptr : all.front()->webview();
                               });
                             }),
                             data);
                       });
                     }),
                     this);
  }
  contexts_.emplace(data_dir, ctx);
  return ctx;
}

// The end of the automation session ends the program.
void end_with_session(WebKitWebView* view, GtkLoop& loop) {
  g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     guarded([&] {
                       auto& l = *static_cast<GtkLoop*>(data);
                       if (App* app = WindowAccess::app(l))
                         app->exit(0);
                       else
                         l.stop();
                     });
                   }),
                   &loop);
}

bool automation_from_args(int argc, char** argv) {
  bool asked = false;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--automation") asked = true;
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  bool loopback = false;
  if (server) {
    const std::string_view s = server;
    loopback = s.starts_with("127.0.0.1:") || s.starts_with("[::1]:") || s.starts_with("localhost:");
  }
  if (asked && loopback) return true;
  unsetenv("WEBKIT_INSPECTOR_SERVER");
  unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  return false;
}

}  // namespace shell
