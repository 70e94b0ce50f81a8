#pragma once

#include <QWidget>

class FlatButton;

// The connect-button cell of the device and history tables ("connectCellView").
class ConnectCellView : public QWidget
{
    Q_OBJECT
public:
    explicit ConnectCellView(QWidget* parent = nullptr);

    FlatButton* connectButton = nullptr;
};
