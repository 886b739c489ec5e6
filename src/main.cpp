/*
 * Offers the filter compiler its turn as the arguments ask, then runs the GTK program.
 */
#include "platform/gtk/gtk_content_filters.hpp"
#include "platform/gtk/gtk_program.hpp"

int main(int argc, char** argv) {
    tessaline::platform::gtk::run_filter_compiler_if_asked(argc, argv);
    tessaline::platform::gtk::run_program();
}
