// About version text and the zoom rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "korvanta.hpp"
#include "menu/zoom.hpp"

namespace {

TEST(AboutVersion, KeepsMajorAndMinor) {
  struct Row {
    std::string version, expected;
  };
  const Row rows[] = {
      {"2.5.0", "2.5"},
      {"2", "2"},
      {"2.5", "2.5"},
      {"2.5.0-rc.1", "2.5"},
      {"10.20.30", "10.20"},
      {"2.5.0+build", "2.5"},
      {"", ""},
      {".", "."},
      {"a.b.c.d", "a.b"},
      {"2..5", "2."},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(korvanta::about_version(row.version), row.expected) << row.version;
  }
}

std::vector<double> steps(double from, double delta, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(from = korvanta::zoom_after_step(from, delta));
  return out;
}

TEST(ZoomRule, TenStepsUpReachTwoAndStay) {
  EXPECT_EQ(steps(1.0, 0.1, 11),
            (std::vector<double>{1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0, 2.0}));
}

TEST(ZoomRule, FiveStepsDownReachHalfAndStay) {
  EXPECT_EQ(steps(1.0, -0.1, 7), (std::vector<double>{0.9, 0.8, 0.7, 0.6, 0.5, 0.5, 0.5}));
}

TEST(ZoomRule, UpAndDownReturnExactlyToOne) {
  double z = 1.0;
  for (int i = 0; i < 10; ++i) z = korvanta::zoom_after_step(z, 0.1);
  for (int i = 0; i < 10; ++i) z = korvanta::zoom_after_step(z, -0.1);
  EXPECT_EQ(z, 1.0);
  // Every reachable value is the double nearest its one-decimal text.
  for (double v : steps(0.5, 0.1, 15)) EXPECT_EQ(v, std::stod(std::to_string(v)));
}

TEST(ZoomRule, RoundsHalfAwayFromZeroAndClamps) {
  struct Row {
    double z, d, expected;
  };
  const Row rows[] = {
      {1.05, 0.0, 1.1},   // y = 10.5 exactly goes up
      {0.65, 0.0, 0.7},   // y = 6.5 goes up too
      {0.25, 0.0, 0.5},   // 2.5 → 3 → 0.3, then clamped to 0.5
      {2.04, 0.0, 2.0},   // rounds down to 2.0
      {2.06, 0.1, 2.0},   // above the top clamps
      {0.1, -0.1, 0.5},   // zero clamps up
      {-3.0, -0.1, 0.5},  // far below clamps up
  };
  for (const Row& row : rows) {
    EXPECT_EQ(korvanta::zoom_after_step(row.z, row.d), row.expected)
        << "z " << row.z << " d " << row.d;
  }
}

}  // namespace
