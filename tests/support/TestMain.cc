// The main of every GoogleTest program, compiled once for all of them. The
// precompiled header the test programs share is made with this file.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
