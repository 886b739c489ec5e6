#pragma once
#include "app/run.hpp"

namespace tessaline::platform::gtk {

// The whole program on the GTK desktop: the desktop, then `run`; the process ends with its
// exit code, and never returns. Errors before the loop runs end it with code 1.
[[noreturn]] void run_program(RunOptions options = {});

}  // namespace tessaline::platform::gtk
