#pragma once

#include "Toolbox/DeviceInformation.h"

#include <QString>
#include <functional>
#include <string>
#include <vector>

class QTableWidget;
class QWidget;

// The rows of the receiver tables: name and address, the time since the last session, and
// a Connect button reporting its row.
namespace ReceiverTableRows {

QWidget* informationCell(const std::string& name, const std::string& ip);
QWidget* textCell(const QString& text);
// The time-ago text of the stored session with the receiver, or "never" when there is none.
QString lastSessionText(const std::string& ip);
void fillLiveRows(QTableWidget* table, const std::vector<DeviceInformation>& rows, int rowHeight,
                  const std::function<void(int row)>& onConnect);

} // namespace ReceiverTableRows
