#include <gtest/gtest.h>

// GTK starts inside each test's harness, so listing the tests needs no display.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
