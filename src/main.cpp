/*
 * Hands the command line to the library's run and exits with its result.
 */
#include "src/lib.hpp"

int main(int argc, char** argv) {
  return quillmar_lib::run(argc, argv);
}
