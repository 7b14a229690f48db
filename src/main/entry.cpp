// The program's entry: hands the main thread to shell_main, then ends the
// process with its code once the runtime's workers have stopped.
#include "frame/runtime.h"
#include "main/shell_main.h"
#include "os/system.h"

int main(int argc, char** argv) {
  // Before any thread exists, so that every thread starts from it.
  os::reset_inherited_signals();
  os::set_command_line_args(argc, argv);
  frame::exit_process(shell::shell_main());
}
