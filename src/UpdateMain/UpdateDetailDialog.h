#pragma once

#include <QDialog>
#include <functional>
#include <memory>

namespace Ui {
class UpdateDetailDialog;
}
class QLabel;
class QPushButton;

// The release notes of an offered update with Update and Cancel. It remembers the origin of the
// check it was opened for and answers with that origin's notification.
class UpdateDetailDialog : public QDialog
{
    Q_OBJECT
public:
    explicit UpdateDetailDialog(QWidget* parent = nullptr);
    ~UpdateDetailDialog() override;

    void windowDidLoad();
    void initView();
    // Shows the window, then keeps the origin (0 start-up check, 1 About window).
    void showWindow(int number);
    // Update: "app_VorlixStartUpdate" for origin 0, "VorlixStartUpdate" for origin 1; closes.
    void updateNow();
    // Cancel: closes; origin 0 stores the time in "ReqUpdateTimeRemain".
    void closeDialog();

    int fromType() const { return fromType_; }
    QLabel* updateTitle() const;
    QLabel* updateDTitle() const;
    QLabel* updateDetails() const;
    QPushButton* updateBtn() const;
    QPushButton* cancelBtn() const;

    // Seconds since 1970 (tests inject a clock).
    std::function<double()> now;

private:
    std::unique_ptr<Ui::UpdateDetailDialog> ui_;
    int fromType_ = 0;
};
