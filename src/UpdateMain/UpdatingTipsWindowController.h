#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class UpdatingTipsWindowController;
}
class QLabel;
class QProgressBar;

// The small window with a busy indicator shown while the About window's check runs; one
// instance for the process, closing only hides it.
class UpdatingTipsWindowController : public QWidget
{
    Q_OBJECT
public:
    static UpdatingTipsWindowController* sharedUpdatingTipsWindow();

    void windowDidLoad();
    void startAnimation();
    void stopAnimation();
    QLabel* updatingTips_tipsLabel() const;
    QProgressBar* updatingTips_tipsCircularIndicator() const;

private:
    UpdatingTipsWindowController();
    ~UpdatingTipsWindowController() override;
    std::unique_ptr<Ui::UpdatingTipsWindowController> ui_;
};
