// Native unit tests. Some suites embed the interpreter; it is started on first need by
// EmbeddedPython in python_fixture.hpp.
#include <gtest/gtest.h>
#include <sodium.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (sodium_init() < 0) return 2;
    return RUN_ALL_TESTS();
}
