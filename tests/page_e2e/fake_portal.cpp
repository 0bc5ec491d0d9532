// A desktop settings portal for the page's end-to-end tests, on the session bus of the environment: serves
// the light or dark preference given as its argument (0 none, 1 dark, 2 light) and announces each new value
// read from standard input, one a line. Says "ready" once it serves, and "set N" after each announcement.
#include <cstdio>
#include <iostream>
#include <string>

#include "tests/tray/fake_portal.hpp"

int main(int argc, char** argv) {
  fakes::FakePortal portal(argc > 1 ? static_cast<std::uint32_t>(std::stoul(argv[1])) : 0);
  std::printf("ready\n");
  std::fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    portal.set_scheme(static_cast<std::uint32_t>(std::stoul(line)));
    std::printf("set %s\n", line.c_str());
    std::fflush(stdout);
  }
}
