// The program's entry: hands the main thread to shell_main.
#include "main/shell_main.h"
#include "os/system.h"

int main(int argc, char** argv) {
  os::reset_inherited_signals();
  os::set_command_line_args(argc, argv);
  return shell::shell_main();
}
