#pragma once

#include <QString>

class QAbstractButton;
class QAction;

// Menu items and buttons that open a web page named by a user default. Without a page (the
// default is empty or not a web address) the item is hidden rather than left dead.
namespace LinkTarget {
// The web address stored under the key, or empty when none or not http(s).
QString url(const char* defaultsKey);
bool bind(QAction* item, const char* defaultsKey);
bool bind(QAbstractButton* button, const char* defaultsKey);
} // namespace LinkTarget
