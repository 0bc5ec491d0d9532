#pragma once
// Files the page hands over to be written once more when the program ends.

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/call.hpp"

namespace quillmar_lib::desktop {

// Managed state: path, exactly as the page gave it, to the text to write there at exit. A held text is never
// empty.
class ExitFiles {
 public:
  void hold(std::string path, std::string text);
  // Every entry, leaving the map empty.
  std::map<std::string, std::string> take();

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> files_;
};

// Page command: holds the text for the path, or lets the path go when the text is empty. Answers null.
std::expected<shell::Json, std::string> desktop_exit_hold(ExitFiles& files, std::string path,
                                                          std::string text);

// At exit: writes every held file; a failure goes to standard error and the others are still written.
void desktop_exit_write(ExitFiles& files);

// Replaces the file through a temporary file beside it and a rename, so a failure part-way leaves the old
// file whole. A link is followed to the file it names; the file keeps its permissions. Makes no folder.
std::expected<void, std::string> write_replacing(const std::filesystem::path& path, std::string_view bytes);

}  // namespace quillmar_lib::desktop
