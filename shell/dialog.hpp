#pragma once
// Open and save boxes: a request put up from the main loop, answered to a thread that waits for the user.
// The main loop is never held while a box is up; several boxes may be up at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;

namespace shell {

class App;
class Window;

enum class BoxKind { save_file, open_file, open_files, open_folder, open_folders };

struct BoxFilter {
  std::string label;
  std::vector<std::string> extensions;  // without the dot; the first is added to a typed name that has none
};

struct BoxRequest {
  // The window that owns the box when it is showing and not minimised; asked on the main thread.
  std::shared_ptr<Window> owner;
  std::optional<std::string> start_folder;
  std::optional<std::string> file_name;
  std::vector<BoxFilter> filters;
  std::optional<std::string> title;
  BoxKind kind = BoxKind::open_file;
};

// The chosen paths as the system gives them (bytes), none when the box was cancelled.
using BoxChoice = std::vector<std::string>;

// The service start-up registers as managed state.
class Boxes {
 public:
  // Any thread but the main one. Puts the box up through the application's main loop and waits, without a
  // limit, until the user closes it. Throws when the main loop drops the request without putting it up.
  BoxChoice run(App& app, BoxRequest request);
};

// Main thread. Puts the box up and calls `done` once when the user closes it. `parent`, when set, owns it. A
// save box asks before it answers a file that exists, about the name it answers.
void show_box(GtkWidget* parent, const BoxRequest& request, std::function<void(BoxChoice)> done);

// Main thread. The window's widget when it is showing and not minimised, else none.
GtkWidget* box_owner(Window* window);

// A glob that matches the extension in any letter case, as the boxes of other systems do: "*.[tT][xX][tT]".
std::string extension_pattern(const std::string& extension);

// A chosen name with the first filter's extension added when it has none.
std::string with_default_extension(const std::string& path, const BoxRequest& request);

}  // namespace shell
