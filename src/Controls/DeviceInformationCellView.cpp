/*
 * Stacks two labels, name above address, in a tight column; both start empty and are filled
 * through their public pointers.
 */
#include "Controls/DeviceInformationCellView.h"

#include <QLabel>
#include <QVBoxLayout>

DeviceInformationCellView::DeviceInformationCellView(QWidget* parent) : QWidget(parent)
{
    // Style sheet selectors and findChild match on object names, so a renamed one silently stops
    // matching.
    setObjectName("deviceInformationCellView");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 4, 8, 4);
    layout->setSpacing(2);
    deviceName = new QLabel(this);
    deviceName->setObjectName("deviceName");
    deviceIp = new QLabel(this);
    deviceIp->setObjectName("deviceIp");
    // Receiver names come from the network: never markup.
    deviceName->setTextFormat(Qt::PlainText);
    deviceIp->setTextFormat(Qt::PlainText);
    layout->addWidget(deviceName);
    layout->addWidget(deviceIp);
}
