/*
 * Puts GTK native open and save choosers up on the main loop and hands the chosen paths to a
 * callback or to a waiting thread. Boxes::run posts a function that finds the owning widget and
 * calls show_box. show_box takes a reference on that widget and wraps the request and callback in
 * a Pending. Ownership of the Pending passes from show_pending to on_response, perhaps through
 * ask_replace and back to show_pending, and ends in finish, which drops the reference and calls
 * the callback. Each box carries its own Pending, so several boxes can be up at once.
 */
#include "shell/dialog.hpp"

#include <gtk/gtk.h>

#include <future>
#include <memory>
#include <stdexcept>
#include <string>

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace shell {

namespace {

// save_file maps to SAVE and both folder kinds to SELECT_FOLDER; open_file and open_files reach
// OPEN through the default.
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

// The state of one box from show_box to finish. Whoever holds the unique_ptr owns it; it crosses
// each GTK signal as a raw pointer released at connect and taken back in the handler.
struct Pending {
  GtkWidget* parent;  // a reference is held while the box and its question are up
  BoxRequest request;
  std::function<void(BoxChoice)> done;
};

// Drops the parent reference taken in show_box before calling done. The Pending is freed on
// return, so done runs once per box.
void finish(std::unique_ptr<Pending> pending, BoxChoice chosen) {
  if (pending->parent) g_object_unref(pending->parent);
  pending->done(std::move(chosen));
}

void show_pending(std::unique_ptr<Pending> pending);

// The replace question about the name that will be answered, which may have gained the filter's extension
// after the box closed. Replacing answers it; cancelling goes back to the box with the name as typed.
void ask_replace(std::unique_ptr<Pending> pending, std::string path, std::string typed) {
  // The names come from the path with any added extension, so the question names the file that
  // would be overwritten. folder is kept so a cancel can reopen the box there.
  gchar* name = g_path_get_basename(path.c_str());
  gchar* folder = g_path_get_dirname(path.c_str());
  gchar* folder_name = g_path_get_basename(folder);
  GtkWidget* question = gtk_message_dialog_new(
      pending->parent ? GTK_WINDOW(pending->parent) : nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_NONE, "A file named \u201c%s\u201d already exists.  Do you want to replace it?", name);
  gtk_message_dialog_format_secondary_text(
      GTK_MESSAGE_DIALOG(question),
      "The file already exists in \u201c%s\u201d.  Replacing it will overwrite its contents.", folder_name);
  gtk_dialog_add_buttons(GTK_DIALOG(question), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace",
                         GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(question), GTK_RESPONSE_ACCEPT);
  gchar* title = g_strdup_printf("Replace \u201c%s\u201d?", name);
  gtk_window_set_title(GTK_WINDOW(question), title);
  g_free(title);
  g_free(folder_name);
  g_free(name);

  // Carries the Pending and what a cancel needs across the question's response signal; the handler
  // takes it back as a unique_ptr, so it is deleted when the handler returns.
  struct Asked {
    std::unique_ptr<Pending> pending;
    std::string path, folder, typed;
  };
  // folder is copied into the std::string here, before g_free releases the gchar*.
  auto* asked = new Asked{std::move(pending), std::move(path), folder, std::move(typed)};
  g_free(folder);
  g_signal_connect(question, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     std::unique_ptr<Asked> a(static_cast<Asked*>(data));
                     // The question is destroyed on either answer. A cancel reopens the box in the
                     // folder of the extended path with the name as typed: "notes" stays "notes",
                     // not "notes.txt".
                     gtk_widget_destroy(GTK_WIDGET(d));
                     if (response == GTK_RESPONSE_ACCEPT) return finish(std::move(a->pending), {a->path});
                     a->pending->request.start_folder = a->folder;
                     a->pending->request.file_name = a->typed;
                     show_pending(std::move(a->pending));
                   }),
                   asked);
  gtk_widget_show(question);
}

void on_response(GtkNativeDialog* dialog, int response, gpointer data) {
  // Takes back the Pending released in show_pending. Any response but ACCEPT, such as cancel or
  // close, leaves chosen empty.
  std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
  BoxChoice chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* at = files; at; at = at->next) {
      // A file with no local path, where g_file_get_path gives null, is left out of the answer.
      if (char* path = g_file_get_path(G_FILE(at->data))) {
        chosen.push_back(path);
        g_free(path);
      }
    }
    g_slist_free_full(files, g_object_unref);
  }
  // Drops the reference from gtk_file_chooser_native_new; this happens only after the files have
  // been read.
  g_object_unref(dialog);
  // A save uses only the first path. With filter extensions {"txt"}, "/home/a/notes" becomes
  // "/home/a/notes.txt". If that file exists, the question is about it, and "notes" is kept for a
  // cancel.
  if (pending->request.kind == BoxKind::save_file && !chosen.empty()) {
    std::string path = with_default_extension(chosen.front(), pending->request);
    if (g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      gchar* typed = g_path_get_basename(chosen.front().c_str());
      std::string typed_name = typed;
      g_free(typed);
      return ask_replace(std::move(pending), std::move(path), std::move(typed_name));
    }
    // A save answers exactly one path, the extended one.
    chosen = {std::move(path)};
  }
  finish(std::move(pending), std::move(chosen));
}

void show_pending(std::unique_ptr<Pending> pending) {
  const BoxRequest& request = pending->request;
  auto action = action_of(request.kind);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      request.title ? request.title->c_str() : nullptr,
      pending->parent ? GTK_WINDOW(pending->parent) : nullptr, action, nullptr, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  // The box is modal only when it has an owner.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), pending->parent != nullptr);
  // Several paths can be picked only for the plural kinds.
  gtk_file_chooser_set_select_multiple(
      chooser, request.kind == BoxKind::open_files || request.kind == BoxKind::open_folders);
  // The save box's own replace question would ask about the name as typed: on_response asks instead.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
  // A folder the system cannot use leaves the box where it would open anyway.
  if (request.start_folder) gtk_file_chooser_set_current_folder(chooser, request.start_folder->c_str());
  // A starting name is set only on a save box; for the other kinds file_name is ignored.
  if (request.file_name && request.kind == BoxKind::save_file)
    gtk_file_chooser_set_current_name(chooser, request.file_name->c_str());
  for (const auto& f : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.label.c_str());
    // Each extension becomes a case-blind glob: "txt" adds "*.[tT][xX][tT]".
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the filter
  }
  // The Pending now belongs to the signal's data until on_response takes it back.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending.release());
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace

// A letter becomes a bracket of both cases. A byte with no ASCII case goes in as it is, except the
// glob's own [ ] * ?, which are wrapped in brackets as a class of one. For example "t?" gives
// "*.[tT][?]", and an empty extension gives "*.".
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

// Leaves the path unchanged when there is no filter, when the first filter has no extensions, or
// when the last path part holds any dot, even a leading one. Only the part after the last slash is
// looked at, so "/tmp/a.b/report" with "pdf" gives "/tmp/a.b/report.pdf".
std::string with_default_extension(const std::string& path, const BoxRequest& request) {
  if (request.filters.empty() || request.filters.front().extensions.empty()) return path;
  auto slash = path.rfind('/');
  auto name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.find('.') != std::string::npos) return path;
  return path + "." + request.filters.front().extensions.front();
}

// Null for no window, no widget, a hidden widget, or an iconified GDK window; the box then goes up
// without a parent and is not modal.
GtkWidget* box_owner(Window* window) {
  if (!window) return nullptr;
  GtkWidget* widget = window->native();
  if (!widget || !gtk_widget_get_visible(widget)) return nullptr;
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED)) return nullptr;
  return widget;
}

void show_box(GtkWidget* parent, const BoxRequest& request, std::function<void(BoxChoice)> done) {
  // The reference keeps the parent alive while the box and any question are up; finish drops it.
  if (parent) g_object_ref(parent);
  show_pending(std::make_unique<Pending>(Pending{parent, request, std::move(done)}));
}

// The promise is shared by the posted function and the callback. future.get blocks until done sets
// the choice or the posted function stores an exception thrown while putting the box up.
BoxChoice Boxes::run(App& app, BoxRequest request) {
  auto answered = std::make_shared<std::promise<BoxChoice>>();
  auto future = answered->get_future();
  // When the loop drops this function unrun, the promise goes with it and the wait below throws.
  app.post([request = std::move(request), answered = std::move(answered)]() mutable {
    try {
      GtkWidget* parent = box_owner(request.owner.get());
      // The window is dropped before show_box copies the request, so the Pending does not hold it.
      request.owner.reset();
      show_box(parent, request, [answered](BoxChoice chosen) { answered->set_value(std::move(chosen)); });
    } catch (...) {
      answered->set_exception(std::current_exception());
    }
  });
  return future.get();
}

}  // namespace shell
