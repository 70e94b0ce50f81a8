#pragma once

#include "Platform/NotificationCenter.h"

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class FlatButton;
namespace Ui {
class AboutWindowController;
}

// The About window with its manual update check.
class AboutWindowController : public QWidget
{
    Q_OBJECT
public:
    // What the updater lends the About window; an empty hook leaves its step out.
    struct UpdateHooks
    {
        std::function<void()> requestUpdate;    // the query with origin 1 (About)
        std::function<void()> showUpdatingTips; // shown floating, indicator animating
        std::function<void()> closeUpdatingTips;
        std::function<void(const Notification& n)>
            showUpdateDialog;              // "popUpdateDialog": origin 1, standard centring
        std::function<void()> startUpdate; // download with this query's address
    };
    static void setUpdateHooks(UpdateHooks hooks);

    static AboutWindowController* sharedInteractionTipWindow();

    void showWindow();

    void about_versionUpdateButtonClickAction();
    // The one-button window, held, floating, with the texts and the button's identifier.
    void creatOtherTipWindow(const QString& text, const QString& buttonTitle, const QString& buttonIdentify);

    QLabel* about_windowTipTittle() const;
    QLabel* about_imageView() const;
    QLabel* about_appName() const;
    QLabel* about_appVersion() const;
    QLabel* about_separateLabel() const;
    QLabel* about_copyRightOne() const;
    QLabel* about_copyRightTwo() const;
    FlatButton* about_versionUpdateButton() const;
    FlatButton* about_privacyPolicyButton() const;
    FlatButton* about_serviceAgreementButton() const;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    AboutWindowController();
    ~AboutWindowController() override;
    void windowDidLoad();
    void noNeedUpdate();
    void update_requestFail();
    void closeUpdatingTips();

    std::unique_ptr<Ui::AboutWindowController> ui;
    std::vector<NotificationCenter::Token> m_tokens;
    bool m_holdsOtherTip = false;
};
