// Where the minimised window draws its icon.
#include <gtest/gtest.h>

#include "ui/IconPlacement.h"

namespace px340 {
namespace {

struct PlacementCase {
    int clientWidth, clientHeight, iconWidth, iconHeight;
    int x, y;
};

// The expected values fit (client - icon + 1) / 2: width 37 gives 6 / 2 = 3, height 24 gives -7 /
// 2 = -3. Rounding down would give -4, so the negative cases tell the two roundings apart.
TEST(IconPlacement, CentresTheIconTruncatingTowardZero) {
    const PlacementCase kCases[] = {
        {37, 40, 32, 32, 3, 4},
        {0, 0, 32, 32, -15, -15},
        {32, 32, 32, 32, 0, 0},
        {160, 24, 32, 32, 64, -3},
    };
    for (const PlacementCase& c : kCases) {
        IconOrigin at = CentredIconOrigin(c.clientWidth, c.clientHeight, c.iconWidth, c.iconHeight);
        EXPECT_EQ(at.x, c.x) << c.clientWidth << " x " << c.clientHeight;
        EXPECT_EQ(at.y, c.y) << c.clientWidth << " x " << c.clientHeight;
    }
}

}  // namespace
}  // namespace px340
