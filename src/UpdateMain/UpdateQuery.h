#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <cstdint>

// The update query's wire form: the form body and headers sent, and what a reply means.
class UpdateQuery
{
public:
    struct Inputs
    {
        QString appKey;
        QString locale;
        QString macAddress;
        QString model;
        QString platform = QStringLiteral("linux");
        QString serial;
        QString signature;
        QString versionCode;
        QStringList preferredLanguages;
        QString executableName;
        QString bundleIdentifier;
        QString shortVersion;
        QString version;
        QString osVersion; // the kernel release
    };

    struct Reply
    {
        enum class Kind
        {
            NoUpdate,
            UpdateWithoutPackage,
            AskUser,       // updateFlag below 2
            InstallAtOnce, // updateFlag 2 or more
            Malformed      // not an object, or a value of the wrong type
        };
        Kind kind = Kind::Malformed;
        QString packageUrl;
        int64_t updateFlag = 0;
        QString updateInfo; // empty when null, absent or empty
        QString error;
    };

    // Escapes every character but letters, digits and "-._~/?" as UTF-8 percent escapes.
    static QByteArray escape(const QString& text);
    // "name=value" pairs joined by "&", in ascending order of the names.
    static QByteArray formBody(const Inputs& inputs);
    // At most 6 languages, each "<tag>;q=<q>" with q from 1 down in steps of 0.1, joined by ", ".
    static QByteArray acceptLanguage(const QStringList& languages);
    // "<executable>/<short version> (Linux <kernel release>)", reduced to ASCII.
    static QByteArray userAgent(const Inputs& inputs);
    static Reply parseReply(const QJsonValue& reply);
    // The reply as the logged text of its JSON value, read again (fragments allowed).
    static Reply parseReplyText(const QString& text);
};
