#pragma once

class QWidget;

// Window levels: the floating level (3) keeps prompts and tips above the main window.
class WindowLevel
{
public:
    static constexpr int kNormal = 0;
    static constexpr int kFloating = 3;

    // Sets the level; a shown window stays shown.
    static void setLevel(QWidget* window, int level);
    static int level(const QWidget* window);
};
