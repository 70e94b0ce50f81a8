/*
 * Links a menu item or button to a web address kept in the user defaults. url() reads and checks
 * the address; both bind overloads call it once, show or hide the control by the result, and
 * capture the text for the click.
 */
#include "Windows/LinkTarget.h"

#include "Platform/UserDefaults.h"

#include <QAbstractButton>
#include <QAction>
#include <QDesktopServices>
#include <QUrl>

namespace LinkTarget {

QString url(const char* defaultsKey)
{
    const std::optional<std::string> stored = UserDefaults::standard().string(defaultsKey);
    if (!stored)
        return {};
    // Surrounding blanks are dropped, and strict mode rejects a malformed address instead of
    // repairing it. A bare host name has no scheme, so it gives an empty result.
    const QUrl parsed(QString::fromStdString(*stored).trimmed(), QUrl::StrictMode);
    // Only web pages: a stored value never launches a program or opens a local file.
    if (!parsed.isValid() || (parsed.scheme() != "https" && parsed.scheme() != "http") ||
        parsed.host().isEmpty())
        return {};
    return parsed.toString();
}

// Call once per item: a second call adds a second connection, and one click would open the page
// twice.
bool bind(QAction* item, const char* defaultsKey)
{
    const QString target = url(defaultsKey);
    item->setVisible(!target.isEmpty());
    if (!target.isEmpty())
        QObject::connect(item, &QAction::triggered, item,
                         [target] { QDesktopServices::openUrl(QUrl(target)); });
    return !target.isEmpty();
}

bool bind(QAbstractButton* button, const char* defaultsKey)
{
    const QString target = url(defaultsKey);
    button->setVisible(!target.isEmpty());
    if (!target.isEmpty())
        QObject::connect(button, &QAbstractButton::clicked, button,
                         [target] { QDesktopServices::openUrl(QUrl(target)); });
    return !target.isEmpty();
}

} // namespace LinkTarget
