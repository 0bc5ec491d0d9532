#pragma once
// The page's open and save boxes.

#include <expected>
#include <string>
#include <vector>

#include "shell/call.hpp"
#include "shell/dialog.hpp"

namespace shell {
class App;
class Window;
}  // namespace shell

namespace quillmar_lib::dialog {

// Answers the chosen paths, [] when the box was cancelled.
std::expected<shell::Json, std::string> dialog_open(shell::App& app, shell::Window& window, bool folder,
                                                    bool either, bool multiple, std::string start,
                                                    std::string kind, std::vector<std::string> extensions);
// Answers the chosen path as a list of one, [] when cancelled; the table answers its first text.
std::expected<shell::Json, std::string> dialog_save(shell::App& app, shell::Window& window, std::string start,
                                                    std::string name, std::string kind,
                                                    std::vector<std::string> extensions);

std::expected<std::vector<std::string>, std::string> dialog_run(
    shell::App& app, shell::Window& window, bool folder, bool either, bool multiple, std::string start,
    std::string name, std::string kind, std::vector<std::string> extensions, bool save);

// The box a call asks for, without its owner.
shell::BoxRequest dialog_request(bool folder, bool either, bool multiple, const std::string& start,
                                 const std::string& name, const std::string& kind,
                                 const std::vector<std::string>& extensions, bool save);

// The chosen paths as texts, or "the path chosen is not text: {}" for the first that is not UTF-8.
std::expected<std::vector<std::string>, std::string> chosen_texts(const shell::BoxChoice& chosen);

}  // namespace quillmar_lib::dialog
