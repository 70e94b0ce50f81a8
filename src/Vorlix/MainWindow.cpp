#include "Vorlix/MainWindow.h"

#include "Toolbox/VorlixGlobal.h"
#include "ui_MainWindow.h"

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent), ui(std::make_unique<Ui::MainWindow>())
{
    ui->setupUi(this);
    // The designer's empty content view goes once the first screen takes its place.
    ui->contentView->setProperty(VorlixGlobal::kContentPlaceholderProperty, true);
    setAttribute(Qt::WA_DeleteOnClose, false);
    // A fixed size, so that the mouse-swallowing cover made once always covers the content.
    setFixedSize(kWidth, kHeight + (menuBar()->isNativeMenuBar() ? 0 : menuBar()->sizeHint().height()));
}

MainWindow::~MainWindow() = default;

void MainWindow::setContentView(QWidget* view)
{
    VorlixGlobal::setContentViewOf(this, view);
}

QWidget* MainWindow::contentView() const
{
    return centralWidget();
}
