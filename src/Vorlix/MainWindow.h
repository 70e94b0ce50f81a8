#pragma once

#include <QMainWindow>
#include <memory>

namespace Ui {
class MainWindow;
}

// The one main window with the main menu. Its content view (the central widget) is replaced by
// the device-list, search, history and session screens in turn. It keeps one fixed size, and
// closing it only hides it.
class MainWindow : public QMainWindow
{
    Q_OBJECT
public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 620;

    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    Ui::MainWindow& form() { return *ui; }
    // Sets the content view: the screen taken out is hidden and kept, the designer's placeholder
    // freed (VorlixGlobal::setContentViewOf, which the screens use).
    void setContentView(QWidget* view);
    QWidget* contentView() const;

private:
    std::unique_ptr<Ui::MainWindow> ui;
};
