/*
 * Runs the application on a headless backend made from the command line, which lives until run
 * returns.
 */
#include "lib/run.h"
#include "shell/headless/headless.h"

int main(int argc, char** argv) {
  auto backend = morvek::shell::make_headless_backend(argc, argv);
  return morvek::run(*backend);
}
