#pragma once
// Where the program stands and where its data lives, worked out once at start-up.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/call.hpp"

namespace quillmar_lib::paths {

// The managed record; a place that cannot be found is the empty text. Never changes once registered.
struct Paths {
  std::string mode;  // "portable" or "installed"
  std::string location;
  std::string executable;
  std::string installer;
  std::string home;
  std::string data;
  std::string settings;
  std::string state;
  // The data and state folders as the system names them, empty when `data` is. Every file the native side
  // keeps there is named from these bytes, never from the texts, which lose what is not UTF-8.
  std::filesystem::path data_folder;
  std::filesystem::path state_folder;
};

// Page command: the eight texts, in this order.
std::expected<shell::Json, std::string> paths_status(const Paths& paths);

// A path as the page sees it: its bytes as UTF-8, anything invalid replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);

// Works out the paths, makes the data folder, logs what fails and names the stick file. The setup hook's
// first steps.
Paths paths_setup();

// What the system reports about the places the paths come from.
struct Places {
  std::optional<std::filesystem::path> home;
  std::expected<std::filesystem::path, std::string> executable;  // error: the system's text
  std::optional<std::filesystem::path> local_app_data;
};

// From $HOME (else the user database), /proc/self/exe, and LOCALAPPDATA (else $XDG_DATA_HOME, else
// ~/.local/share).
Places system_places();

// Works the record out of the places and makes the data folder; each failure goes to note as one log text.
Paths resolve_paths(const Places& places, const std::function<void(std::string_view)>& note);

}  // namespace quillmar_lib::paths
