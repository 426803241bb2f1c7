// Where the minimised window draws its icon: centred in the client area.
#pragma once

namespace px340 {

struct IconOrigin {
    int x;
    int y;
};

// Signed arithmetic whose division truncates toward zero, so a client area smaller than the
// icon places it at -15, not -16, for a 0 x 0 area and a 32 x 32 icon.
constexpr IconOrigin CentredIconOrigin(int clientWidth, int clientHeight, int iconWidth,
                                       int iconHeight) {
    return {(clientWidth - iconWidth + 1) / 2, (clientHeight - iconHeight + 1) / 2};
}

}  // namespace px340
