#pragma once

#include <QFileDialog>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>

class FlatButton;

class QLabel;
class ReceiveFileWinOperator;
class Timer;
class VXSessionDownloader;
namespace Ui {
class ReceiveFileWindowController;
}

// The offer of a file by the receiver: who offers what, with Cancel and Save. It answers by
// itself (2) after 10 s. Save asks for a place with a save sheet on the main window and
// downloads there. Decisions and the outcome go to the delegate. One instance, main thread.
class ReceiveFileWindowController : public QWidget
{
    Q_OBJECT
public:
    static ReceiveFileWindowController* sharedReceiveFileWindow();

    void setDelegate(ReceiveFileWinOperator* delegate) { delegate_ = delegate; }
    ReceiveFileWinOperator* delegate() const { return delegate_; }

    // Shows the window and restarts the 10 s auto-answer.
    void showWindow();
    // Fills the window; false (nothing changes) when any text is empty.
    bool updateUI(const QString& serverName, const QString& fileName, const QString& urlString);

    void cancelBtnClickAction();
    void saveBtnClickAction();
    void startShowTimer();
    void stopShowTimer();
    void showTimerOutPack();

    QLabel* receiveTipsLabel() const;
    QLabel* receiveFileNameLabel() const;
    FlatButton* cancelBtn() const;
    FlatButton* saveBtn() const;
    QFileDialog* savePanel() const { return savePanel_; }
    VXSessionDownloader* downloader() const { return downloader_.get(); }
    bool isTimerRunning() const { return showTimer_ != nullptr; }
    QString currentServerName() const { return currentServerName_; }
    QString fileName() const { return fileName_; }
    QString fileUrlStr() const { return fileUrlStr_; }

    // The offered name as a save-dialog default: its last path component without control
    // characters; nothing usable gives a fixed name.
    static QString safeFileName(const QString& offered);

private:
    ReceiveFileWindowController();
    ~ReceiveFileWindowController() override;
    void windowDidLoad();
    void startDownload(const QString& path);

    std::unique_ptr<Ui::ReceiveFileWindowController> ui;
    ReceiveFileWinOperator* delegate_ = nullptr;
    QString currentServerName_;
    QString fileName_;
    QString fileUrlStr_;
    std::unique_ptr<Timer> showTimer_;
    std::unique_ptr<VXSessionDownloader> downloader_;
    QPointer<QFileDialog> savePanel_;
};
