// Runs the start-up path work as the program does, from wherever this file was copied to, then starts the log
// in the folder named by its one argument and prints the paths as the page would get them.
#include <cstdio>

#include "src/log.hpp"
#include "src/paths.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  quillmar_lib::log::log_stick("stuck before the paths");
  const auto paths = quillmar_lib::paths::paths_setup();
  if (!quillmar_lib::log::log_start(argv[1])) return 3;
  std::puts(quillmar_lib::paths::paths_status(paths)->dump().c_str());
  return 0;
}
