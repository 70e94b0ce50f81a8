#pragma once

#include <QWidget>

class QLabel;

// The name-and-address cell of the device and history tables ("deviceInformationCellView").
class DeviceInformationCellView : public QWidget
{
    Q_OBJECT
public:
    explicit DeviceInformationCellView(QWidget* parent = nullptr);

    QLabel* deviceName = nullptr;
    QLabel* deviceIp = nullptr;
};
