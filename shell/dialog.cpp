#include "shell/dialog.hpp"

#include <gtk/gtk.h>

#include <future>
#include <stdexcept>

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace shell {

namespace {

struct Pending {
  BoxRequest request;
  std::function<void(BoxChoice)> done;
};

GtkFileChooserAction action_of(BoxKind kind) {
  switch (kind) {
    case BoxKind::save_file:
      return GTK_FILE_CHOOSER_ACTION_SAVE;
    case BoxKind::open_folder:
    case BoxKind::open_folders:
      return GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
    default:
      return GTK_FILE_CHOOSER_ACTION_OPEN;
  }
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  BoxChoice chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* at = files; at; at = at->next) {
      if (char* path = g_file_get_path(G_FILE(at->data))) {
        chosen.push_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
    if (pending->request.kind == BoxKind::save_file && !chosen.empty())
      chosen.front() = with_default_extension(chosen.front(), pending->request);
  }
  g_object_unref(dialog);
  pending->done(std::move(chosen));
}

}  // namespace

std::string extension_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    char lower = g_ascii_tolower(c), upper = g_ascii_toupper(c);
    if (lower == upper) {
      if (c == '[' || c == ']' || c == '*' || c == '?')
        pattern += '[', pattern += c, pattern += ']';
      else
        pattern += c;
    } else {
      pattern += '[', pattern += lower, pattern += upper, pattern += ']';
    }
  }
  return pattern;
}

std::string with_default_extension(const std::string& path, const BoxRequest& request) {
  if (request.filters.empty() || request.filters.front().extensions.empty()) return path;
  auto slash = path.rfind('/');
  auto name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.find('.') != std::string::npos) return path;
  return path + "." + request.filters.front().extensions.front();
}

GtkWidget* box_owner(Window* window) {
  if (!window) return nullptr;
  GtkWidget* widget = window->native();
  if (!widget || !gtk_widget_get_visible(widget)) return nullptr;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return nullptr;
  return widget;
}

void show_box(GtkWidget* parent, const BoxRequest& request, std::function<void(BoxChoice)> done) {
  auto action = action_of(request.kind);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title ? request.title->c_str() : nullptr,
                                  parent ? GTK_WINDOW(parent) : nullptr, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  gtk_file_chooser_set_select_multiple(
      chooser, request.kind == BoxKind::open_files || request.kind == BoxKind::open_folders);
  if (request.kind == BoxKind::save_file) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  // A folder the system cannot use leaves the box where it would open anyway.
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  if (request.file_name && request.kind == BoxKind::save_file)
    gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.label.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  auto* pending = new Pending{request, std::move(done)};
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

BoxChoice Boxes::run(App& app, BoxRequest request) {
  auto answered = std::make_shared<std::promise<BoxChoice>>();
  auto future = answered->get_future();
  // When the loop drops this function unrun, the promise goes with it and the wait below throws.
  app.post([request = std::move(request), answered = std::move(answered)]() mutable {
    try {
      GtkWidget* parent = box_owner(request.owner.get());
      request.owner.reset();
      show_box(parent, request, [answered](BoxChoice chosen) { answered->set_value(std::move(chosen)); });
    } catch (...) {
      answered->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace shell
