/*
 * Builds the cell widgets of a receiver table from a list of devices. fillLiveRows sizes the table
 * to the list and fills three columns per row, using the other helpers for the first two and
 * looking up the stored session by address. The cells are created without a parent; whoever calls
 * a helper directly must hand the widget to an owner, as setCellWidget does here.
 */
#include "Discovery/ReceiverTableRows.h"

#include "Controls/ConnectCellView.h"
#include "Controls/DeviceInformationCellView.h"
#include "Controls/ElidedText.h"
#include "Controls/FlatButton.h"
#include "Discovery/ConnectScreen.h"
#include "Platform/Localized.h"
#include "Toolbox/HistoryDeviceList.h"
#include "Toolbox/VorlixGlobal.h"

#include <QLabel>
#include <QTableWidget>

namespace ReceiverTableRows {

QWidget* informationCell(const std::string& name, const std::string& ip)
{
    auto* cell = new DeviceInformationCellView;
    ElidedText::set(cell->deviceName, QString::fromStdString(name));
    cell->deviceIp->setText(QString::fromStdString(ip));
    return cell;
}

QWidget* textCell(const QString& text)
{
    auto* label = new QLabel;
    // QLabel would otherwise guess the format and could render text that looks like markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString lastSessionText(const std::string& ip)
{
    const auto record = VorlixGlobal::history_selectByIp(ip);
    return record ? VorlixGlobal::usageHistory(record->timeInterval) : Localized::text("Timestamp_nil");
}

// Buttons report a row index, not a device, so the caller's list must keep this order until the
// table is filled again.
void fillLiveRows(QTableWidget* table, const std::vector<DeviceInformation>& rows, int rowHeight,
                  const std::function<void(int row)>& onConnect)
{
    table->setRowCount(static_cast<int>(rows.size()));
    for (int row = 0; row < table->rowCount(); ++row) {
        const auto& info = rows[static_cast<std::size_t>(row)];
        table->setCellWidget(row, 0, informationCell(info.deviceName(), info.deviceIP()));
        table->setCellWidget(row, 1, textCell(lastSessionText(info.deviceIP())));
        auto* connectCell = new ConnectCellView;
        connectCell->connectButton->setIdentifier("connectButton");
        connectCell->connectButton->setTitle(Localized::text("ShowDevice_ConnectButton"));
        connectCell->connectButton->setObjectName(QStringLiteral("connectButton_%1").arg(row));
        ConnectScreen::styleConnectButton(connectCell->connectButton);
        // The callback is captured by copy, since the reference may be gone by the time of a
        // click. The table as context ends the connection with it.
        QObject::connect(connectCell->connectButton, &QPushButton::clicked, table,
                         [onConnect, row] { onConnect(row); });
        table->setCellWidget(row, 2, connectCell);
        table->setRowHeight(row, rowHeight);
    }
}

} // namespace ReceiverTableRows
