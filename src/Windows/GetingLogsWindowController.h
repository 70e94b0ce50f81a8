#pragma once

#include <QWidget>
#include <memory>

class QLabel;
class QProgressBar;
namespace Ui {
class GetingLogsWindowController;
}

// The progress window shown while the receiver's log downloads.
class GetingLogsWindowController : public QWidget
{
    Q_OBJECT
public:
    static GetingLogsWindowController* sharedGetingLogsWindow();

    void showWindow();
    QLabel* getingLogs_tipsLabel() const;
    // The circular indicator: busy while animating.
    QProgressBar* getingLogs_tipsCircularIndicator() const;
    void startAnimation();
    void stopAnimation();
    bool isAnimating() const { return m_animating; }

private:
    GetingLogsWindowController();
    ~GetingLogsWindowController() override;
    std::unique_ptr<Ui::GetingLogsWindowController> ui;
    bool m_animating = false;
};
