/*
 * Stands in for the real event sink: each posting call appends one Action to a public list in call
 * order, and each question about screens or keys is answered from public fields that a test sets
 * beforehand. The two sides meet in the pointer field, which a posted mouse event moves, so a
 * later position query sees the effect of earlier events.
 */
#pragma once

#include "RemoteControl/RemoteEventSink.h"

#include <map>
#include <string>
#include <vector>

// Records every action and answers screen questions from a fixed layout:
// a 1440x900 main display with the pointer at (100, 100).
class RecordingSink : public RemoteEventSink
{
public:
    // One struct serves all kinds. Fields a kind does not use keep their defaults, so a beep has
    // type 0 and a plain key has flags 0.
    struct Action
    {
        std::string kind; // "key", "char", "mouse", "scroll", "beep", "keyboard"
        int type = 0;
        uint32_t code = 0;
        uint32_t flags = 0;
        bool down = false;
        RemotePoint at;
        int button = 0;
        int64_t clickState = 0;
        int64_t wheel1 = 0;
        int64_t wheel2 = 0;
    };

    RemotePoint pointer{100, 100};
    RemoteRect main{0, 0, 1440, 900};
    std::vector<RemoteRect> extra;
    // Empty means there is no virtual display. When set, it shows up both in the display list and
    // in its own query.
    std::optional<RemoteRect> virtualDisplay;
    std::map<char16_t, RemoteKeyStroke> layout;
    // When false, each lookup fails, even for characters present in layout.
    bool hasLayout = true;
    std::vector<Action> actions;

    RemotePoint pointerPosition() override { return pointer; }
    RemoteRect mainDisplayBounds() override { return main; }
    std::vector<RemoteRect> displayBounds() override
    {
        // The main display comes first, then the extra ones, then the virtual one, so a search
        // that stops at the first match prefers main.
        std::vector<RemoteRect> all{main};
        all.insert(all.end(), extra.begin(), extra.end());
        if (virtualDisplay)
            all.push_back(*virtualDisplay);
        return all;
    }
    std::optional<RemoteRect> virtualDisplayBounds() override { return virtualDisplay; }
    std::optional<RemoteKeyStroke> keyForCharacter(char16_t c) override
    {
        if (!hasLayout)
            return std::nullopt;
        auto it = layout.find(c);
        if (it == layout.end())
            return std::nullopt;
        return it->second;
    }
    void postKey(uint32_t keyCode, bool down) override
    {
        Action a;
        a.kind = "key";
        a.type = down ? KeyDown : KeyUp;
        a.code = keyCode;
        a.down = down;
        actions.push_back(a);
    }
    void postCharacterKey(uint32_t keyCode, uint32_t flags, bool down) override
    {
        Action a;
        a.kind = "char";
        a.type = down ? KeyDown : KeyUp;
        a.code = keyCode;
        a.flags = flags;
        a.down = down;
        actions.push_back(a);
    }
    void postMouse(EventType type, RemotePoint at, int button, int64_t clickState) override
    {
        Action a;
        a.kind = "mouse";
        a.type = type;
        a.at = at;
        a.button = button;
        a.clickState = clickState;
        actions.push_back(a);
        pointer = at; // the pointer follows, as it does on a real screen
    }
    void postScroll(int64_t wheel1, int64_t wheel2) override
    {
        Action a;
        a.kind = "scroll";
        a.type = ScrollWheel;
        a.wheel1 = wheel1;
        a.wheel2 = wheel2;
        actions.push_back(a);
    }
    void beep() override
    {
        Action a;
        a.kind = "beep";
        actions.push_back(a);
    }
    void toggleKeyboardViewer() override
    {
        Action a;
        a.kind = "keyboard";
        actions.push_back(a);
    }
};
