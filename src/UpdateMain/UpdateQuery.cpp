/*
 * Translates between the updater and the server's wire format: it builds the form body and two
 * headers from plain inputs, and sorts a JSON reply into one of five kinds. The functions are
 * static and keep no state, so the same inputs give the same bytes. A reply is checked field by
 * field, and the first value of a wrong type makes it Malformed.
 */
#include "UpdateMain/UpdateQuery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <cstdio>
#include <map>

QByteArray UpdateQuery::escape(const QString& text)
{
    static const char* hexDigits = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        // char may be signed; without the cast a byte such as 0xC3 would be negative and index
        // outside the digit table. "é" is the bytes C3 A9 and becomes "%C3%A9".
        const auto u = static_cast<unsigned char>(c);
        const bool keep = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
                          u == '-' || u == '.' || u == '_' || u == '~' || u == '/' || u == '?';
        if (keep) {
            out += char(u);
        } else {
            out += '%';
            out += hexDigits[u >> 4];
            out += hexDigits[u & 0xF];
        }
    }
    return out;
}

QByteArray UpdateQuery::formBody(const Inputs& in)
{
    // The map supplies the ascending order of the names, whatever order they are written in here.
    const std::map<QString, QString> fields{{"app_key", in.appKey},
                                            {"locale", in.locale},
                                            {"mac_address", in.macAddress.toUpper()},
                                            {"model", QString(in.model).replace(',', ' ')},
                                            {"platform", in.platform},
                                            {"serial", in.serial},
                                            {"signature", in.signature},
                                            {"version_code", in.versionCode}};
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty())
            body += '&';
        body += escape(name) + '=' + escape(value);
    }
    return body;
}

QByteArray UpdateQuery::acceptLanguage(const QStringList& languages)
{
    QByteArray out;
    const int n = std::min<int>(6, int(languages.size()));
    for (int i = 0; i < n; ++i) {
        char q[16];
        // One significant digit hides binary rounding: the factors print as 1, 0.9, 0.8 down to
        // 0.5 for the sixth language.
        std::snprintf(q, sizeof q, "%0.1g", 1.0 - 0.1 * i);
        if (i)
            out += ", ";
        out += languages.at(i).toUtf8() + ";q=" + q;
    }
    return out;
}

QByteArray UpdateQuery::userAgent(const Inputs& in)
{
    const QString name = !in.executableName.isEmpty() ? in.executableName : in.bundleIdentifier;
    const QString version = !in.shortVersion.isEmpty() ? in.shortVersion : in.version;
    const QString text = QStringLiteral("%1/%2 (Linux %3)").arg(name, version, in.osVersion);
    // Non-ASCII letters lose their accents; what has no ASCII form is dropped.
    QByteArray ascii;
    // The decomposition splits "é" into "e" and a combining accent, and the filter then drops the
    // accent. A letter without a decomposition, such as "ł", vanishes whole.
    for (const QChar c : text.normalized(QString::NormalizationForm_KD)) {
        if (c.unicode() < 0x80)
            ascii += char(c.unicode());
    }
    return ascii;
}

UpdateQuery::Reply UpdateQuery::parseReplyText(const QString& text)
{
    // The keys are read from the text, parsed again (fragments allowed).
    const QJsonDocument d = QJsonDocument::fromJson("[" + text.toUtf8() + "]");
    // The brackets make a bare value a valid document. Text that does not parse gives an empty
    // array, then a null value, which parseReply reports as Malformed.
    return parseReply(d.array().isEmpty() ? QJsonValue() : d.array().at(0));
}

UpdateQuery::Reply UpdateQuery::parseReply(const QJsonValue& value)
{
    // A Reply starts as Malformed, so the early returns below need to set only the error text.
    Reply r;
    if (!value.isObject()) {
        r.error = QStringLiteral("the reply is not a JSON object");
        return r;
    }
    const QJsonObject o = value.toObject();
    const QJsonValue need = o.value("needUpdate");
    // Strictly a boolean: 1 or "true" is Malformed, not a yes.
    if (!need.isBool()) {
        r.error = QStringLiteral("\"needUpdate\" is not a boolean");
        return r;
    }
    if (!need.toBool()) {
        r.kind = Reply::Kind::NoUpdate;
        return r;
    }
    const QJsonValue url = o.value("packageUrl");
    // Decided before updateFlag is looked at, so a bad flag does not matter when there is no
    // package.
    if (url.isUndefined() || url.isNull()) {
        r.kind = Reply::Kind::UpdateWithoutPackage;
        return r;
    }
    if (!url.isString()) {
        r.error = QStringLiteral("\"packageUrl\" is not a text");
        return r;
    }
    r.packageUrl = url.toString();
    const QJsonValue flag = o.value("updateFlag");
    if (flag.isDouble()) {
        const double d = flag.toDouble();
        if (!std::isfinite(d)) {
            r.error = QStringLiteral("\"updateFlag\" is not a number");
            return r;
        }
        // Converting a double outside the int64_t range is undefined, hence the clamp: 1e19
        // becomes INT64_MAX. Fractions are cut, so 1.9 counts as 1 and still asks the user.
        r.updateFlag = d >= 9.0e18 ? INT64_MAX : d <= -9.0e18 ? INT64_MIN : int64_t(d);
    } else if (!flag.isUndefined() && !flag.isNull()) {
        // An absent or null flag passes and stays 0, which means asking the user.
        r.error = QStringLiteral("\"updateFlag\" is not a number");
        return r;
    }
    const QJsonValue info = o.value("updateInfo");
    if (info.isString())
        r.updateInfo = info.toString();
    r.kind = r.updateFlag >= 2 ? Reply::Kind::InstallAtOnce : Reply::Kind::AskUser;
    return r;
}
