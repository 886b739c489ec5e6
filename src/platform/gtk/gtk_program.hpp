#pragma once
#include <functional>

#include "app/run.hpp"

namespace tessaline::platform::gtk {

class GtkDesktop;

// The whole program on the GTK desktop: the desktop, then `run`; the process ends with its
// exit code, and never returns. Errors before the loop runs end it with code 1. `prepare` gets
// the desktop before anything is loaded (the test build trusts its fixture sites there).
[[noreturn]] void run_program(RunOptions options = {}, std::function<void(GtkDesktop&)> prepare = {});

}  // namespace tessaline::platform::gtk
