#include "Vorlix/MainWindow.h"

#include "ui_MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>())
{
    ui->setupUi(this);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A fixed size, so that the mouse-swallowing cover made once always covers the content.
    setFixedSize(kWidth, kHeight + (menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height()));
}

MainWindow::~MainWindow() = default;

void MainWindow::setContentView(QWidget* view)
{
    // The screens live for the process: keep the one taken out alive.
    if (QWidget* old = takeCentralWidget())
        old->hide();
    setCentralWidget(view);
    if (view)
        view->show();
}

QWidget* MainWindow::contentView() const
{
    return centralWidget();
}
