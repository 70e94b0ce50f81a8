#pragma once

#include <QWidget>
#include <memory>

class QCheckBox;
class QLabel;
class QPushButton;
namespace Ui {
class KeyboardReqWindow;
}

// The cast panel's request to open the on-screen keyboard settings. Not shared: the panel
// makes a new one each time (the window deletes itself once closed).
class KeyboardReqWindow : public QWidget
{
    Q_OBJECT
public:
    explicit KeyboardReqWindow(QWidget* parent = nullptr);
    ~KeyboardReqWindow() override;

    QLabel* tvContent() const;
    QCheckBox* cbShow() const;
    QPushButton* btnOpen() const;
    QPushButton* btnClose() const;

    // Closes; nothing is stored.
    void closeWin();
    // Stores the check box in "vxShowKbodTip", opens the keyboard settings, closes.
    void openSys();

private:
    void initView();
    std::unique_ptr<Ui::KeyboardReqWindow> ui;
};
