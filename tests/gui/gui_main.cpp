#include <gtest/gtest.h>

#include "platform/gtk/gtk_content_filters.hpp"

// GTK starts inside each test's harness, so listing the tests needs no display.
int main(int argc, char** argv) {
    tessaline::platform::gtk::run_filter_compiler_if_asked(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
