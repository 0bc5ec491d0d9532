// Prints the adapter list as net_interfaces answers it, for tests that run it inside a network namespace.

#include <cstdio>

#include "src/net/interfaces.hpp"

int main() {
  const auto answer = quillmar_lib::net::net_interfaces();
  if (!answer) {
    std::fprintf(stderr, "%s\n", answer.error().c_str());
    return 1;
  }
  std::puts(answer->dump().c_str());
}
