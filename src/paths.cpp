/*
 * Works out the program's folders once at start-up. system_places gathers what the system reports:
 * the home folder, the executable from /proc/self/exe, and a per-user data folder. resolve_paths
 * turns those places into the Paths record, choosing portable mode when a settings file sits in a
 * "portable" folder beside the executable, and creating the data folder. paths_setup runs both
 * with a note that logs, then names the stick file from the home folder's raw bytes.
 */
#include "src/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <vector>

#include "config/identity.hpp"
#include "kestle/utf8.hpp"
#include "platform/error.hpp"
#include "src/log.hpp"

namespace quillmar_lib::paths {

namespace fs = std::filesystem;

// Never fails; every field is a text, and an unknown place is answered as empty text rather than
// left out.
std::expected<shell::Json, std::string> paths_status(const Paths& paths) {
  shell::Json answer = shell::Json::object();
  answer["mode"] = paths.mode;
  answer["location"] = paths.location;
  answer["executable"] = paths.executable;
  answer["installer"] = paths.installer;
  answer["home"] = paths.home;
  answer["data"] = paths.data;
  answer["settings"] = paths.settings;
  answer["state"] = paths.state;
  return answer;
}

std::string path_text(const fs::path& path) {
  return kestle::lenient_utf8(path.native());
}

Paths paths_setup() {
  const Places places = system_places();
  Paths paths = resolve_paths(places, [](std::string_view text) { log::log_write(log::kNativeTag, text); });
  // The home folder's own bytes, not its text, which may have lost some to U+FFFD.
  log::log_stick_path(places.home ? places.home->native() : std::string(), config::kPackageName);
  return paths;
}

namespace {

// An unset variable and one set to the empty text both count as absent, so HOME="" falls back to
// the user database.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

std::optional<fs::path> user_database_home() {
  // sysconf may answer -1 when the system sets no limit; the buffer then falls back to 16384
  // bytes.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // A record larger than the buffer fails with ERANGE, which here means no home rather than a
  // retry; a missing entry or an empty pw_dir means the same.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || !*found->pw_dir)
    return std::nullopt;
  return fs::path(found->pw_dir);
}

}  // namespace

Places system_places() {
  Places places;
  if (auto home = variable("HOME"))
    places.home = fs::path(*home);
  else
    places.home = user_database_home();

  std::error_code error;
  // The link names the running executable; where it cannot be read, the system's error text is
  // kept for resolve_paths to log.
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error)
    places.executable = std::unexpected(platform::os_error_text(error.value()));
  else
    places.executable = std::move(self);

  // The per-user application data folder: LOCALAPPDATA where set, else the XDG data folder, which must be
  // absolute.
  if (auto local = variable("LOCALAPPDATA"))
    places.local_app_data = fs::path(*local);
  else if (auto xdg = variable("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute())
    places.local_app_data = fs::path(*xdg);
  else if (places.home)
    places.local_app_data = *places.home / ".local" / "share";
  return places;
}

Paths resolve_paths(const Places& places, const std::function<void(std::string_view)>& note) {
  Paths paths;
  if (places.home) paths.home = path_text(*places.home);
  if (places.executable) paths.executable = path_text(*places.executable);
  // The installer text depends only on local_app_data, so it is filled in even when the executable
  // is unknown.
  if (places.local_app_data) paths.installer = path_text(*places.local_app_data / config::kProductName);

  // Each early return leaves the later fields, mode included, as empty text.
  if (!places.executable) {
    note("could not find the program's own path: " + places.executable.error());
    return paths;
  }
  const fs::path& self = *places.executable;
  if (!self.has_parent_path()) {
    note("the program's path has no folder");
    return paths;
  }
  const fs::path location = self.parent_path();
  paths.location = path_text(location);

  fs::path data;
  std::error_code ignored;
  const fs::path portable = location / "portable";
  // Portable mode needs the settings file itself, e.g. <location>/portable/<kPackageName>.toml, as
  // a regular file; a bare portable folder is not enough, and an error while checking counts as
  // installed.
  if (fs::is_regular_file(portable / (std::string(config::kPackageName) + ".toml"), ignored)) {
    paths.mode = "portable";
    data = portable;
  } else {
    paths.mode = "installed";
    if (!places.local_app_data) {
      note("the platform gave no data folder: unknown path");
      return paths;
    }
    data = *places.local_app_data / config::kAppIdentifier;
  }

  std::error_code made;
  // An existing folder is no error; a real failure is only noted, and the paths are still filled
  // in.
  fs::create_directories(data, made);
  if (made) note("could not create the data folder: " + platform::os_error_text(made.value()));

  paths.data = path_text(data);
  paths.settings = path_text(data / (std::string(config::kPackageName) + ".toml"));
  paths.state = path_text(data / "state");
  // The raw paths keep bytes that path_text would replace; the state folder itself is not created
  // here.
  paths.data_folder = data;
  paths.state_folder = data / "state";
  return paths;
}

}  // namespace quillmar_lib::paths
