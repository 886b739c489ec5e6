#include "platform/gtk/gtk_program.hpp"

int main() { tessaline::platform::gtk::run_program(); }
