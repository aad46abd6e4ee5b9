// The application's bundle at start-up, and its registration with Launch Services.
#include <gtest/gtest.h>

#include "started_app.hpp"

namespace korvanta::test {
namespace {

TEST(Bundle, TheTestProgramRunsOutsideABundle) {
  EXPECT_FALSE(find_app_bundle().has_value());
}

TEST(Bundle, RegistrationWithoutTheToolReturnsQuietly) {
  TempDir temp;
  // The tool is macOS's: here it is absent, and the call must neither hang nor fail loudly.
  register_with_launch_services(temp.path() / "Foo.app");
}

}  // namespace
}  // namespace korvanta::test
