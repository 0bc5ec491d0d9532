/*
 * Turns the page's open and save calls into a shell::BoxRequest, runs it through the registered
 * shell::Boxes service with the window as owner, and answers the chosen paths as JSON. dialog_run
 * builds the request and passes the choice to chosen_texts, which refuses any path that is not
 * valid UTF-8; quoted shows that path byte by byte in the error.
 */
#include "src/dialog.hpp"

#include <cstdio>
#include <stdexcept>

#include "shell/app.hpp"
#include "shell/window.hpp"

namespace quillmar_lib::dialog {

namespace {

// Where the UTF-8 sequence at `i` ends, or npos when it is not one.
std::size_t sequence_end(const std::string& s, std::size_t i) {
  // The lead byte decides the length: 0xC0, 0xC1 and 0xF5 and up start no sequence, so overlong
  // two-byte forms and leads past U+10FFFF are refused.
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t length = b < 0x80                   ? 1
                       : (b >= 0xC2 && b <= 0xDF) ? 2
                       : (b >= 0xE0 && b <= 0xEF) ? 3
                       : (b >= 0xF0 && b <= 0xF4) ? 4
                                                  : 0;
  if (length == 0 || i + length > s.size()) return std::string::npos;
  for (std::size_t k = 1; k < length; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    unsigned char low = 0x80, high = 0xBF;
    // Narrowed second-byte ranges refuse overlong forms (after 0xE0, 0xF0), surrogates (after
    // 0xED) and code points above U+10FFFF (after 0xF4); ED A0 80 fails at 0xA0 > 0x9F.
    if (k == 1 && b == 0xE0) low = 0xA0;
    if (k == 1 && b == 0xED) high = 0x9F;
    if (k == 1 && b == 0xF0) low = 0x90;
    if (k == 1 && b == 0xF4) high = 0x8F;
    if (c < low || c > high) return std::string::npos;
  }
  return i + length;
}

// The path as debugging output writes it: quoted, with "\" and '"' escaped, control characters as "\u{..}"
// and each byte that is not UTF-8 as "\x{..}".
std::string quoted(const std::string& path) {
  std::string out = "\"";
  char hex[16];
  for (std::size_t i = 0; i < path.size();) {
    auto end = sequence_end(path, i);
    auto b = static_cast<unsigned char>(path[i]);
    // An invalid byte is escaped alone and the scan goes on at the next byte, so C3 28 becomes
    // \x{c3} followed by "(".
    if (end == std::string::npos) {
      std::snprintf(hex, sizeof hex, "\\x{%02x}", b);
      out += hex;
      ++i;
      continue;
    }
    if (b == '\\' || b == '"') {
      out += '\\';
      out += static_cast<char>(b);
    } else if (b < 0x20 || b == 0x7F) {
      std::snprintf(hex, sizeof hex, "\\u{%x}", b);
      out += hex;
    } else {
      out.append(path, i, end - i);
    }
    i = end;
  }
  return out + "\"";
}

}  // namespace

shell::BoxRequest dialog_request(bool folder, bool either, bool multiple, const std::string& start,
                                 const std::string& name, const std::string& kind,
                                 const std::vector<std::string>& extensions, bool save) {
  shell::BoxRequest request;
  // Paths here use "/" as they are; the start folder is handed over unchanged.
  if (!start.empty()) request.start_folder = start;
  if (!name.empty()) request.file_name = name;
  // Folder boxes, and boxes that take either kind, get no filter.
  if (!folder && !either && !extensions.empty()) {
    std::string patterns;
    // Extensions ["md", "txt"] give "*.md;*.txt", so kind "Text" shows as "Text (*.md;*.txt)".
    for (const auto& e : extensions) patterns += (patterns.empty() ? "*." : ";*.") + e;
    request.filters.push_back({kind + " (" + patterns + ")", extensions});
  }
  using shell::BoxKind;
  // save outranks every other flag; a folder box needs folder without either, so either always
  // gives a file box.
  if (save)
    request.kind = BoxKind::save_file;
  else if (folder && !either)
    request.kind = multiple ? BoxKind::open_folders : BoxKind::open_folder;
  else
    request.kind = multiple ? BoxKind::open_files : BoxKind::open_file;
  return request;
}

std::expected<std::vector<std::string>, std::string> chosen_texts(const shell::BoxChoice& chosen) {
  for (const auto& path : chosen) {
    for (std::size_t i = 0; i < path.size();) {
      auto end = sequence_end(path, i);
      if (end == std::string::npos) return std::unexpected("the path chosen is not text: " + quoted(path));
      i = end;
    }
  }
  // Every path is returned unchanged once checked; an empty choice passes as [].
  return chosen;
}

std::expected<std::vector<std::string>, std::string> dialog_run(
    shell::App& app, shell::Window& window, bool folder, bool either, bool multiple, std::string start,
    std::string name, std::string kind, std::vector<std::string> extensions, bool save) {
  auto* boxes = app.try_state<shell::Boxes>();
  // Ends the task abnormally, as a box service that was never registered must.
  if (!boxes) throw std::runtime_error("the open and save box service is not registered");
  auto request = dialog_request(folder, either, multiple, start, name, kind, extensions, save);
  // The window owns the box; shared_from_this needs the window to be held by a shared_ptr already.
  request.owner = window.shared_from_this();
  return chosen_texts(boxes->run(app, std::move(request)));
}

std::expected<shell::Json, std::string> dialog_open(shell::App& app, shell::Window& window, bool folder,
                                                    bool either, bool multiple, std::string start,
                                                    std::string kind, std::vector<std::string> extensions) {
  auto paths = dialog_run(app, window, folder, either, multiple, std::move(start), "", std::move(kind),
                          std::move(extensions), false);
  if (!paths) return std::unexpected(paths.error());
  return shell::Json(*paths);
}

std::expected<shell::Json, std::string> dialog_save(shell::App& app, shell::Window& window, std::string start,
                                                    std::string name, std::string kind,
                                                    std::vector<std::string> extensions) {
  // A save box is never a folder box and never takes several paths.
  auto paths = dialog_run(app, window, false, false, false, std::move(start), std::move(name),
                          std::move(kind), std::move(extensions), true);
  if (!paths) return std::unexpected(paths.error());
  return shell::Json(*paths);
}

}  // namespace quillmar_lib::dialog
