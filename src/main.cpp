#include "lib/run.h"
#include "shell/gtk/gtk.h"

int main(int argc, char** argv) {
  auto backend = morvek::shell::make_gtk_backend(argc, argv);
  return morvek::run(*backend);
}
