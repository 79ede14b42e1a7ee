#include "lib/run.h"
#include "shell/gtk/gtk.h"

int main(int argc, char** argv) {
  // An update runs the version it is about to install once in this mode first; the running
  // instance holds the single-instance guard meanwhile, so the probe must not reach it.
  if (morvek::is_update_probe(argc, argv)) return morvek::answer_update_probe();
  auto backend = morvek::shell::make_gtk_backend(argc, argv);
  return morvek::run(*backend);
}
