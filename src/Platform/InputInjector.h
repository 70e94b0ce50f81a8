#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Synthetic pointer, button, wheel and key events for the user's X session (XTest), and the
// pointer position and monitor layout they are aimed at. Coordinates are the X screen's:
// origin at its top-left, y downwards. One thread at a time.
class InputInjector
{
public:
    struct Monitor
    {
        uint32_t id = 0; // the X atom of the monitor's name
        std::string name;
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        bool primary = false;
    };
    enum Button
    {
        Left = 1,
        Middle = 2,
        Right = 3,
        WheelUp = 4,
        WheelDown = 5,
        WheelLeft = 6,
        WheelRight = 7
    };

    // Opens the display ($DISPLAY when empty); nullptr when it cannot be opened.
    static std::unique_ptr<InputInjector> open(const std::string& display = {});
    virtual ~InputInjector() = default;

    // The server takes synthetic input (the XTest extension is present).
    virtual bool canInject() const = 0;
    virtual void pointerPosition(double& x, double& y) = 0;
    // Monitors with the main (primary) one first; the whole screen when the server lists none.
    virtual std::vector<Monitor> monitors() = 0;

    virtual void moveTo(double x, double y) = 0;
    virtual void button(Button button, bool down) = 0;
    virtual void key(uint8_t keycode, bool down) = 0;
    virtual void bell() = 0;
};
