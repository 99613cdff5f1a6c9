/*
 * Checks the pure layout functions of mainlayout against fixed numbers, for a 1000×700 client
 * area. The tests cover where the title-strip buttons go, how the browser and the video column
 * share the width, and which points hit the resize or caption areas. Compute maps an Input to an
 * Output whose boxes are compared with Box equality, so each case spells out its expected
 * coordinates.
 */
#include <gtest/gtest.h>

#include "client/shell/MainLayout.h"

using namespace mainlayout;

TEST(MainLayout, TextButtonsRunRightToLeftAndHiddenOnesTakeNoRoom) {
    // In these rows, bit 4 shows exit room, bit 2 shows setting and bit 1 shows record. Record
    // also needs roomButtons, while exit still shows at mask 5 without room buttons.
    struct Case {
        unsigned mask;
        bool roomButtons;
        bool recording;
        // Expected x of exit room, setting, record (-1: hidden) and the record width.
        int exitX, settingX, recordX, recordWidth;
    } cases[] = {
        {15, true, false, 850, 780, 710, 60},  // in a room: all three
        {3, false, false, -1, 850, -1, 60},    // outside a room: settings alone, moved right
        {3, true, false, -1, 850, 780, 60},    // in a room with the leave button taken away
        {15, true, true, 850, 780, 570, 200},  // recording: 200 wide, right edge kept
        {5, true, false, 850, -1, 780, 60},   {5, false, false, 850, -1, -1, 60},
        {0, true, false, -1, -1, -1, 60},
    };
    // Visible text buttons sit 70 apart, right to left from 850. The record button's right edge
    // stays at 770: 710 + 60 normally, and 570 + 200 when recording.
    for (const Case& c : cases) {
        Input in;
        in.clientWidth = 1000;
        in.clientHeight = 700;
        in.buttonMask = c.mask;
        in.roomButtons = c.roomButtons;
        in.recording = c.recording;
        Output out = Compute(in);
        const int expected[3] = {c.exitX, c.settingX, c.recordX};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(out.textShown[i], expected[i] >= 0) << "mask " << c.mask << " button " << i;
            if (expected[i] >= 0) {
                EXPECT_EQ(out.textButtons[i].x, expected[i])
                    << "mask " << c.mask << " button " << i;
                EXPECT_EQ(out.textButtons[i].y, 2);
                EXPECT_EQ(out.textButtons[i].height, 22);
            }
        }
        // Width is checked only when record is visible, since a hidden button has no expected box.
        if (c.recordX >= 0) EXPECT_EQ(out.textButtons[2].width, c.recordWidth);
    }
}

TEST(MainLayout, ImageButtonsSitAtTheRightEnd) {
    Input in;
    in.clientWidth = 1000;
    in.clientHeight = 700;
    Output out = Compute(in);
    // The 22-pixel image buttons sit 25 apart, and the last ends at 992, 8 pixels short of the
    // right edge.
    EXPECT_EQ(out.imageButtons[0], (Box{920, 2, 22, 22}));
    EXPECT_EQ(out.imageButtons[1], (Box{945, 2, 22, 22}));
    EXPECT_EQ(out.imageButtons[2], (Box{970, 2, 22, 22}));
}

TEST(MainLayout, TheVideoColumnPutsVisibleWindowsFirst) {
    Input in;
    in.clientWidth = 1000;
    in.clientHeight = 700;
    in.floatCamera = true;
    in.videoVisible = {true, false, true, true};
    Output out = Compute(in);
    // With the column, the browser is 1000 - 244 = 756 wide below the 26-pixel strip. The video
    // boxes are 240×180 at y = 28 + 184·i. The visible windows 0, 2 and 3 come before the hidden
    // 1, so only the fourth box is hidden.
    EXPECT_EQ(out.browser, (Box{0, 26, 756, 674}));
    EXPECT_EQ(out.videoOrder, (std::vector<int>{0, 2, 3, 1}));
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(out.videoBoxes[i], (Box{756, 28 + 184 * i, 240, 180}));
    }
    EXPECT_EQ(out.videoHidden, (std::vector<bool>{false, false, false, true}));

    // Without the column the browser fills the window and only window 0 may stay visible.
    in.floatCamera = false;
    out = Compute(in);
    EXPECT_EQ(out.browser, (Box{0, 26, 1000, 674}));
    EXPECT_EQ(out.videoOrder, (std::vector<int>{0, 1, 2, 3}));
    // Without the column, the order is left as it is and every window but 0 is hidden, whatever
    // videoVisible says.
    EXPECT_EQ(out.videoHidden, (std::vector<bool>{false, true, true, true}));
}

TEST(MainLayout, OnlyTheReducedSizeCanBeMovedOrResized) {
    struct Case {
        int x, y;
        Hit expected;
    } cases[] = {
        {2, 2, Hit::kTopLeft},         {997, 2, Hit::kTopRight},  {2, 697, Hit::kBottomLeft},
        {997, 697, Hit::kBottomRight}, {2, 300, Hit::kLeft},      {997, 300, Hit::kRight},
        {500, 2, Hit::kTop},           {500, 697, Hit::kBottom},  {500, 20, Hit::kCaption},
        {500, 26, Hit::kNowhere},      {500, 300, Hit::kNowhere},
    };
    for (const Case& c : cases) {
        // Points within a few pixels of an edge hit that edge, and corners take precedence over
        // edges. y 20 is caption, while y 26 is already below the strip. With the first argument
        // true, every point is kNowhere.
        EXPECT_EQ(HitTest(false, c.x, c.y, 1000, 700), c.expected) << c.x << "," << c.y;
        EXPECT_EQ(HitTest(true, c.x, c.y, 1000, 700), Hit::kNowhere) << c.x << "," << c.y;
    }
    // FullSize keeps the origin and takes 4 pixels off each dimension. ReducedSize offsets the
    // window by 50 and takes 100 off each dimension: 1280 - 100 = 1180 and 800 - 100 = 700.
    EXPECT_EQ(FullSize(1280, 800), (Box{0, 0, 1276, 796}));
    EXPECT_EQ(ReducedSize(1280, 800), (Box{50, 50, 1180, 700}));
}
