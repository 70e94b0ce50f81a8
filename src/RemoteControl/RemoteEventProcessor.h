#pragma once

#include "RemoteControl/RemoteEventSink.h"
#include "RemoteControl/RemoteInputEvent.h"

#include <cstdint>
#include <functional>
#include <vector>

// Turns the receiver's stream of reverse-control records into pointer, button, scroll and key
// actions on a sink. Pure state machine: bytes in, sink calls out. Main thread only.
class RemoteEventProcessor
{
public:
    struct Options
    {
        // The cast shows the virtual extended display (positions map onto it).
        bool castExtendDisplay = false;
        // The process-wide pause flag; records that come while paused are not acted on.
        std::function<bool()> isPaused;
        // Absolute time in milliseconds (the keyboard request throttle).
        std::function<int64_t()> nowMilliseconds;
    };
    static constexpr int32_t kKeyboardViewerKey = 0xFFC4;
    static constexpr int kPositionScale = 11000;
    static constexpr int64_t kKeyboardRequestInterval = 350;

    RemoteEventProcessor(RemoteEventSink& sink, Options options);

    // Appends received bytes and acts on every complete record; a partial record waits.
    void receive(const uint8_t* data, size_t length);
    void process(const RemoteInputEvent& record);

    const RemoteInputEvent& previous() const { return prevevent_; }
    size_t bufferedBytes() const { return mReceiveData_.size(); }

private:
    void keyDown(const RemoteInputEvent& e);
    void keyUp(const RemoteInputEvent& e);
    void keyboardViewerRequest();
    void mouseDown(const RemoteInputEvent& e);
    void mouseUp(const RemoteInputEvent& e);
    void mouseMove(const RemoteInputEvent& x, const RemoteInputEvent& y);
    void mouseMovePercent(const RemoteInputEvent& x, const RemoteInputEvent& y);
    void postMove(RemotePoint at);
    void scrollWheel(const RemoteInputEvent& prev, const RemoteInputEvent& e);
    void simulateKeyWithUnichar(const RemoteInputEvent& e);

    RemotePoint getMousePointWithDelta(int32_t dx, int32_t dy);
    RemotePoint getMousePointWithPercent(int32_t x, int32_t y);
    RemotePoint getVirtualMousePointWithPercent(int32_t x, int32_t y);
    RemotePoint castPoint();

    RemoteEventSink& sink_;
    Options options_;
    std::vector<uint8_t> mReceiveData_;
    RemoteInputEvent prevevent_;
    bool mouse1Clicked_ = false;
    bool mouse2Clicked_ = false;
    bool mouse3Clicked_ = false;
    RemotePoint truePoint_;
    bool hasTruePoint_ = false;
    int64_t curTime_ = 0;
};
