/*
 * Feeds hand-built records to the event processor and checks what it posts to a recording sink.
 * Types 2 and 1 press and release a key, 5 and 4 a mouse button, and 13 types a character. Moves
 * and scrolls come in halves that must be adjacent: 8 then 9 for an absolute move, 6 then 7 for a
 * relative one, 14 then 10 for a scroll. The sink's pointer follows posted mouse events, so
 * results depend on what was fed before, and the loops over cases build a new fixture each time.
 */
#include "RemoteControl/RemoteEventProcessor.h"

#include "RemoteControl/RecordingSink.h"

#include <climits>
#include <gtest/gtest.h>

namespace {

// The times are fixed non-zero bytes, so a field read at the wrong offset would show up in the
// results.
std::vector<uint8_t> bytesOf(std::initializer_list<std::pair<uint32_t, int32_t>> records)
{
    std::vector<uint8_t> out;
    for (auto [type, value] : records) {
        RemoteInputEvent e;
        e.type = type;
        e.value = value;
        e.tv_sec = 0x11223344;
        e.tv_nsec = 0x55667788;
        uint8_t buf[RemoteInputEvent::kSize];
        e.serialize(buf);
        out.insert(out.end(), buf, buf + sizeof buf);
    }
    return out;
}

// The sink is declared before the processor because members are built in that order and the
// processor is given the sink. The callbacks capture this, so a fixture must stay where it was
// built.
struct Fixture
{
    RecordingSink sink;
    bool paused = false;
    // The clock the processor sees. It stands still until a test moves it.
    int64_t now = 1'000'000;
    RemoteEventProcessor processor;

    explicit Fixture(bool extend = false)
        : processor(sink,
                    RemoteEventProcessor::Options{extend, [this] { return paused; }, [this] { return now; }})
    {}
    // Hands over the whole list in a single receive call, but state carries on from one call to
    // the next.
    void feed(std::initializer_list<std::pair<uint32_t, int32_t>> records)
    {
        const std::vector<uint8_t> b = bytesOf(records);
        processor.receive(b.data(), b.size());
    }
};

TEST(RemoteEventProcessor, KeyDownFromRawBytesAndPartialRecordsWait)
{
    Fixture f;
    // Fields are big-endian: type 2, value 0x24 (36), then four bytes of seconds and four of
    // nanoseconds.
    const uint8_t raw[16] = {0, 0, 0, 2, 0, 0, 0, 0x24, 9, 9, 9, 9, 8, 8, 8, 8};
    // Ten bytes already hold the type and the value, yet the record must wait until its time
    // fields are complete too.
    f.processor.receive(raw, 10);
    EXPECT_TRUE(f.sink.actions.empty());
    EXPECT_EQ(f.processor.bufferedBytes(), 10u);
    f.processor.receive(raw + 10, 6);
    ASSERT_EQ(f.sink.actions.size(), 1u);
    EXPECT_EQ(f.sink.actions[0].kind, "key");
    EXPECT_EQ(f.sink.actions[0].type, RemoteEventSink::KeyDown);
    EXPECT_EQ(f.sink.actions[0].code, 36u);
    EXPECT_EQ(f.processor.bufferedBytes(), 0u);
    EXPECT_EQ(f.processor.previous().tv_sec, 0x09090909u);
}

TEST(RemoteEventProcessor, KeyCodesUseLowSixteenBitsAndTypeEightAfterKeyDownIsKeyUp)
{
    Fixture f;
    // 0x10024 cut to sixteen bits is 0x24. The type 8 record follows a key down, so it is taken as
    // a key up of 0x25 and not as half of a move.
    f.feed({{2, 0x10024}, {8, 0x25}, {1, 36}});
    ASSERT_EQ(f.sink.actions.size(), 3u);
    EXPECT_EQ(f.sink.actions[0].code, 0x24u);
    EXPECT_TRUE(f.sink.actions[0].down);
    EXPECT_EQ(f.sink.actions[1].code, 0x25u);
    EXPECT_FALSE(f.sink.actions[1].down);
    EXPECT_EQ(f.sink.actions[2].code, 36u);
    EXPECT_FALSE(f.sink.actions[2].down);
}

TEST(RemoteEventProcessor, HalfRecordsAloneDoNothing)
{
    Fixture f;
    // Each half here lacks its partner right beside it: 9 has no 8 before it, 7 no 6, and 14 is
    // followed by an unknown type. The 8 near the end follows no key down, so it is not a key up
    // either.
    f.feed({{9, 5500}, {7, 20}, {6, 10}, {14, 3}, {99, 1}, {8, 5500}, {1, 0xFFC4 + 1}});
    // Only the last record acts (key up of 0xFFC5); lone halves and unknown types are ignored.
    ASSERT_EQ(f.sink.actions.size(), 1u);
    EXPECT_EQ(f.sink.actions[0].kind, "key");
}

TEST(RemoteEventProcessor, AbsoluteMoveOnMainDisplay)
{
    struct Case
    {
        int32_t x, y;
        double ex, ey;
    };
    // The expected position is value / 11000 times the display size, so 5500 gives 720 of 1440.
    // The quotient is taken in float and then widened; the case with value 1 repeats that, as a
    // quotient in double would differ by more than the comparison allows.
    const Case cases[] = {
        {5500, 5500, 720, 450},
        {11000, 11000, 1440, 900},
        {1, 0, 1440.0 * double(1.0f / 11000.0f), 0},
        {0, 0, 100, 100}, // both zero: the pointer stays
    };
    for (const Case& c : cases) {
        Fixture f;
        f.feed({{8, c.x}, {9, c.y}});
        ASSERT_EQ(f.sink.actions.size(), 1u) << c.x << "," << c.y;
        EXPECT_EQ(f.sink.actions[0].type, RemoteEventSink::MouseMoved);
        EXPECT_DOUBLE_EQ(f.sink.actions[0].at.x, c.ex);
        EXPECT_DOUBLE_EQ(f.sink.actions[0].at.y, c.ey);
    }
}

TEST(RemoteEventProcessor, RightDragWithClickStateTwo)
{
    Fixture f;
    // In 0x0201 the low byte 1 is the right button and the 2 above it is the click state. The
    // first move comes while the button is held and is a drag; the second comes after the release
    // and is a plain move.
    f.feed({{5, 0x0201}, {8, 5500}, {9, 5500}, {4, 0x0201}, {8, 1100}, {9, 1100}});
    const auto& a = f.sink.actions;
    ASSERT_EQ(a.size(), 4u);
    EXPECT_EQ(a[0].type, RemoteEventSink::RightMouseDown);
    EXPECT_EQ(a[0].button, 1);
    EXPECT_EQ(a[0].clickState, 2);
    EXPECT_DOUBLE_EQ(a[0].at.x, 100);
    EXPECT_EQ(a[1].type, RemoteEventSink::RightMouseDragged);
    EXPECT_DOUBLE_EQ(a[1].at.x, 720);
    EXPECT_EQ(a[2].type, RemoteEventSink::RightMouseUp);
    EXPECT_DOUBLE_EQ(a[2].at.x, 720); // at the pointer, which the drag moved
    EXPECT_EQ(a[3].type, RemoteEventSink::MouseMoved);
}

TEST(RemoteEventProcessor, ButtonTable)
{
    struct Case
    {
        int32_t value;
        int down, up, button, drag;
        int64_t clicks;
    };
    // The low byte picks the button, with 2 and 7 both reported as button 2, and the rest, shifted
    // down with its sign, is the click state. So 0x0302 gives 3 clicks, and -256 has low byte 0
    // and gives -1.
    const Case cases[] = {
        {0x0100, RemoteEventSink::LeftMouseDown, RemoteEventSink::LeftMouseUp, 0,
         RemoteEventSink::LeftMouseDragged, 1},
        {0x0302, RemoteEventSink::OtherMouseDown, RemoteEventSink::OtherMouseUp, 2,
         RemoteEventSink::OtherMouseDragged, 3},
        {0x07, RemoteEventSink::OtherMouseDown, RemoteEventSink::OtherMouseUp, 2,
         RemoteEventSink::OtherMouseDragged, 0},
        {-256, RemoteEventSink::LeftMouseDown, RemoteEventSink::LeftMouseUp, 0,
         RemoteEventSink::LeftMouseDragged, -1},
    };
    for (const Case& c : cases) {
        Fixture f;
        // The relative move between press and release starts at the sink's default pointer, 100 +
        // 5 = 105, and must use the drag type that matches the button.
        f.feed({{5, c.value}, {6, 5}, {7, 5}, {4, c.value}});
        const auto& a = f.sink.actions;
        ASSERT_EQ(a.size(), 3u);
        EXPECT_EQ(a[0].type, c.down);
        EXPECT_EQ(a[0].button, c.button);
        EXPECT_EQ(a[0].clickState, c.clicks);
        EXPECT_EQ(a[1].type, c.drag);
        EXPECT_DOUBLE_EQ(a[1].at.x, 105);
        EXPECT_EQ(a[2].type, c.up);
    }
}

TEST(RemoteEventProcessor, RelativeMoveIsClampedIntoTheDisplayUnderThePointer)
{
    struct Case
    {
        RemotePoint pointer;
        int32_t dx, dy;
        double ex, ey;
    };
    // A target on some display is used as it is. Otherwise it is held inside the display the
    // pointer started on: from (100, 100), a step of 5000 aims at (5100, 5100), which is on
    // neither display, and ends at (1439, 899).
    const Case cases[] = {
        {{100, 100}, 30, -20, 130, 80},            // lands on a display
        {{100, 100}, -500, -500, 0, 0},            // left and top edge
        {{100, 100}, 5000, 5000, 1439, 899},       // width - 1, height - 1
        {{1500, 100}, 5000, 10, 1440 + 1919, 110}, // on the second display: its own bounds
        {{1500, 100}, -100, 0, 1400, 100},         // crossing onto the main display is allowed
    };
    for (const Case& c : cases) {
        Fixture f;
        f.sink.extra = {{1440, 0, 1920, 1080}};
        f.sink.pointer = c.pointer;
        f.feed({{6, c.dx}, {7, c.dy}});
        ASSERT_EQ(f.sink.actions.size(), 1u);
        EXPECT_DOUBLE_EQ(f.sink.actions[0].at.x, c.ex) << c.dx;
        EXPECT_DOUBLE_EQ(f.sink.actions[0].at.y, c.ey) << c.dy;
    }
}

TEST(RemoteEventProcessor, ScrollNegatesBothWheels)
{
    struct Case
    {
        std::initializer_list<std::pair<uint32_t, int32_t>> records;
        bool posted;
        int64_t wheel1, wheel2;
    };
    // Type 14 becomes wheel2 and type 10 becomes wheel1, and the type 10 record does the posting.
    // Negating INT_MIN does not fit in 32 bits, so the values have to be widened first.
    const Case cases[] = {
        {{{14, -2}, {10, 3}}, true, -3, 2},
        {{{10, 3}}, true, -3, 0},
        {{{14, 0}, {10, 0}}, false, 0, 0},
        {{{14, 4}, {10, 0}}, true, 0, -4},
        {{{14, INT_MIN}, {10, INT_MIN}}, true, 2147483648LL, 2147483648LL},
        {{{14, 5}, {2, 1}, {10, 1}}, true, -1, 0}, // the horizontal half must come right before
    };
    for (const Case& c : cases) {
        Fixture f;
        const std::vector<uint8_t> b = bytesOf(c.records);
        f.processor.receive(b.data(), b.size());
        std::vector<RecordingSink::Action> scrolls;
        // The last case also posts a key down, so only scrolls are counted.
        for (const auto& a : f.sink.actions)
            if (a.kind == "scroll")
                scrolls.push_back(a);
        ASSERT_EQ(scrolls.size(), c.posted ? 1u : 0u);
        if (c.posted) {
            EXPECT_EQ(scrolls[0].wheel1, c.wheel1);
            EXPECT_EQ(scrolls[0].wheel2, c.wheel2);
        }
    }
}

TEST(RemoteEventProcessor, TypingACharacter)
{
    Fixture f;
    // Flag 0x200 is shift and 0x800 is option, so 0xA00 asks for both.
    f.sink.layout[u'A'] = {0, 0x200};
    f.sink.layout[u'@'] = {12, 0xA00};
    f.sink.layout[u'a'] = {0, 0};
    f.feed({{13, 0x41}, {13, '@'}, {13, 'a'}, {13, 0x20AC}, {13, 0x10000}});
    const auto& a = f.sink.actions;
    // Three characters with a press and a release each make six actions, and the beep is the
    // seventh.
    ASSERT_EQ(a.size(), 7u);
    EXPECT_EQ(a[0].kind, "char");
    EXPECT_EQ(a[0].code, 0u);
    EXPECT_EQ(a[0].flags, RemoteEventSink::kShiftFlag);
    EXPECT_TRUE(a[0].down);
    EXPECT_FALSE(a[1].down);
    EXPECT_EQ(a[1].flags, RemoteEventSink::kShiftFlag);
    EXPECT_EQ(a[2].flags, RemoteEventSink::kShiftFlag | RemoteEventSink::kOptionFlag);
    EXPECT_EQ(a[2].code, 12u);
    EXPECT_EQ(a[4].flags, 0u);
    // No key for the euro sign: nothing; above 0xFFFF: a beep.
    EXPECT_EQ(a[6].kind, "beep");

    // With no layout at all, even an ordinary letter posts nothing, not even a beep.
    Fixture none;
    none.sink.hasLayout = false;
    none.feed({{13, 'a'}});
    EXPECT_TRUE(none.sink.actions.empty());
}

TEST(RemoteEventProcessor, KeyboardViewerRequestsAreThrottled)
{
    Fixture f;
    f.feed({{1, 0xFFC4}});
    f.now += 200;
    f.feed({{1, 0xFFC4}});
    f.now += 150; // 350 after the first: not more than 350
    f.feed({{1, 0xFFC4}});
    f.now += 1;
    f.feed({{1, 0xFFC4}});
    int requests = 0;
    for (const auto& a : f.sink.actions) {
        EXPECT_EQ(a.kind, "keyboard");
        requests += a.kind == "keyboard";
    }
    // Accepted at 0 and at 351. The refused requests at 200 and 350 do not restart the wait, or
    // the last one would have been refused as well.
    EXPECT_EQ(requests, 2);
}

TEST(RemoteEventProcessor, PauseForgetsTheFirstHalf)
{
    Fixture f;
    f.paused = true;
    f.feed({{8, 5500}, {2, 36}});
    // Records that arrive during a pause are dropped, and the remembered one is cleared with them.
    EXPECT_EQ(f.processor.previous().type, 0u);
    f.feed({{8, 5500}});
    f.paused = false;
    // The matching first half came during the pause, so this second half has no partner and must
    // not move the pointer.
    f.feed({{9, 5500}});
    EXPECT_TRUE(f.sink.actions.empty());
    f.feed({{8, 5500}, {9, 5500}});
    EXPECT_EQ(f.sink.actions.size(), 1u);
}

TEST(RemoteEventProcessor, VirtualDisplayCast)
{
    Fixture f(true);
    f.sink.virtualDisplay = RemoteRect{1440, 0, 2560, 1600};
    // A click before any absolute move lands at the virtual display's centre.
    f.feed({{5, 0x0100}, {4, 0x0100}});
    ASSERT_EQ(f.sink.actions.size(), 2u);
    EXPECT_DOUBLE_EQ(f.sink.actions[0].at.x, 1440 + 1280);
    EXPECT_DOUBLE_EQ(f.sink.actions[0].at.y, 800);
    f.sink.actions.clear();
    // 2750 / 11000 * 2560 is 640 from the display's left edge, and 11000 gives the full height of
    // 1600. The press then uses that point, not the sink's pointer.
    f.feed({{8, 2750}, {9, 11000}, {5, 0}, {6, 50}, {7, 50}});
    ASSERT_EQ(f.sink.actions.size(), 3u);
    EXPECT_DOUBLE_EQ(f.sink.actions[0].at.x, 1440 + 640);
    EXPECT_DOUBLE_EQ(f.sink.actions[0].at.y, 1600);
    EXPECT_DOUBLE_EQ(f.sink.actions[1].at.x, 1440 + 640); // the button at the remembered point
    // A relative move stays at the remembered point, dragging.
    EXPECT_EQ(f.sink.actions[2].type, RemoteEventSink::LeftMouseDragged);
    EXPECT_DOUBLE_EQ(f.sink.actions[2].at.x, 1440 + 640);
}

} // namespace
