/*
 * Stores the application's settings in an INI file through QSettings, with registered defaults
 * kept in memory behind it. Reads go through lookup(), which prefers the stored value, and then
 * through a converter that accepts typed values and text alike. Writes go through store(), which
 * sets the value and syncs the file in one locked step. The mutex guards both the settings and the
 * registered defaults. standard() shares one instance across the process, while open() makes a
 * separate one for a given file.
 */
#include "Platform/UserDefaults.h"

#include "Platform/Log.h"
#include "Platform/SystemInfo.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <cmath>
#include <limits>
#include <mutex>

namespace {

// The INI file gives back plain texts for numbers and booleans; values set in this run
// keep their type until the file is read again. The readers accept both.
bool isTrueWord(const QString& s)
{
    return s.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
           s.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

bool isFalseWord(const QString& s)
{
    return s.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0 ||
           s.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0;
}

// Converting a double outside the int64_t range is undefined, so the limits are tested first: 1e19
// gives the maximum and NaN gives 0. Values in range are cut towards zero, 3.9 to 3 and -3.9 to
// -3.
int64_t clampToInt64(double d)
{
    if (std::isnan(d))
        return 0;
    // As a double this literal rounds up to 2^63, one above the largest int64_t, so >= is needed
    // to catch that value.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// Leading integer of a text, as NSString's integerValue reads it ("12abc" -> 12, "abc" -> 0).
int64_t leadingInteger(const QString& text)
{
    const QString s = text.trimmed();
    int i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) {
        negative = s[i] == u'-';
        ++i;
    }
    int64_t value = 0;
    // isDigit also accepts digits of other scripts, for which subtracting '0' would give nonsense;
    // the test against 128 keeps ASCII only.
    for (; i < s.size() && s[i].isDigit() && s[i].unicode() < 128; ++i) {
        const int digit = s[i].unicode() - '0';
        // Tested before multiplying, so value cannot overflow. At 922337203685477580 a next digit
        // 7 still fits and gives the maximum, while 8 saturates; with a minus sign the result is
        // then the minimum.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10)
            return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

double leadingDouble(const QString& text)
{
    const QByteArray s = text.trimmed().toLatin1();
    char* end = nullptr;
    const double d = std::strtod(s.constData(), &end);
    // strtod leaves end at the start when it finds no number; otherwise the leading part counts,
    // as in "2.5x" giving 2.5.
    return end == s.constData() ? 0.0 : d;
}

// Bool is not in the list; the converters handle it separately before they ask here.
bool isNumberType(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Floating values are taken out before the general number case so that they get clamped. For text
// the words come first: "yes" gives 1, "12abc" gives 12 and "abc" gives 0. Other types give 0.
int64_t toInteger(const QVariant& v)
{
    if (!v.isValid())
        return 0;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1 : 0;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return clampToInt64(v.toDouble());
    if (isNumberType(v))
        return v.toLongLong();
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        const QString s = v.toString().trimmed();
        if (isTrueWord(s))
            return 1;
        if (isFalseWord(s))
            return 0;
        return leadingInteger(s);
    }
    return 0;
}

double toDouble(const QVariant& v)
{
    if (!v.isValid())
        return 0.0;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? 1.0 : 0.0;
    if (isNumberType(v))
        return v.toDouble();
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        const QString s = v.toString().trimmed();
        if (isTrueWord(s))
            return 1.0;
        if (isFalseWord(s))
            return 0.0;
        return leadingDouble(s);
    }
    return 0.0;
}

// Text is judged by its first telling character, not by the word lists: "yes" is true, "-05" is
// true through its 5, while "000" and "off" are false.
bool toBool(const QVariant& v)
{
    if (!v.isValid())
        return false;
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (isNumberType(v))
        return v.toDouble() != 0.0;
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        // NSString's boolValue: sign and leading zeros skipped, then Y, T or a non-zero digit.
        const QString s = v.toString().trimmed();
        int i = 0;
        if (i < s.size() && (s[i] == u'+' || s[i] == u'-'))
            ++i;
        while (i < s.size() && s[i] == u'0')
            ++i;
        if (i >= s.size())
            return false;
        const QChar c = s[i];
        return c == u'Y' || c == u'y' || c == u'T' || c == u't' || (c >= u'1' && c <= u'9');
    }
    return false;
}

// Booleans become "1" or "0", the same text setBool() leads to. Floating values use the shortest
// digits that read back as the same number, so 0.1 stays "0.1".
std::optional<std::string> toText(const QVariant& v)
{
    if (!v.isValid())
        return std::nullopt;
    if (v.typeId() == QMetaType::Bool)
        return std::string(v.toBool() ? "1" : "0");
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest).toStdString();
    if (v.typeId() == QMetaType::QString || isNumberType(v))
        return v.toString().toStdString();
    if (v.canConvert<QString>())
        return v.toString().toStdString();
    return std::nullopt;
}

class SettingsDefaults final : public UserDefaults
{
public:
    explicit SettingsDefaults(const QString& path) : settings_(path, QSettings::IniFormat)
    {
        // A path without a folder part resolves against the current directory.
        QDir().mkpath(QFileInfo(path).absolutePath());
    }

    bool contains(const std::string& key) const override { return lookup(key).isValid(); }
    QVariant object(const std::string& key) const override { return lookup(key); }
    std::optional<std::string> string(const std::string& key) const override { return toText(lookup(key)); }

    // Tells a missing key (nullopt) from a stored 0, which integer() cannot do.
    std::optional<int64_t> integerValue(const std::string& key) const override
    {
        const QVariant v = lookup(key);
        if (!v.isValid())
            return std::nullopt;
        return toInteger(v);
    }

    int64_t integer(const std::string& key) const override { return toInteger(lookup(key)); }
    double doubleValue(const std::string& key) const override { return toDouble(lookup(key)); }
    bool boolean(const std::string& key) const override { return toBool(lookup(key)); }

    void setString(const std::string& key, const std::string& value) override
    {
        store(key, QString::fromStdString(value));
    }
    void setInteger(const std::string& key, int64_t value) override
    {
        // int64_t may be long, for which QVariant has no constructor of its own, so the type is
        // named explicitly.
        store(key, QVariant::fromValue<qlonglong>(value));
    }
    void setDouble(const std::string& key, double value) override { store(key, value); }
    // Stored as 1 / 0, so that it reads the same before and after a restart.
    void setBool(const std::string& key, bool value) override
    {
        store(key, QVariant::fromValue<qlonglong>(value ? 1 : 0));
    }

    // Drops only the stored value. A registered default for the key shows through again, so
    // contains() may still be true afterwards.
    void remove(const std::string& key) override
    {
        std::lock_guard lock(mutex_);
        settings_.remove(QString::fromStdString(key));
        syncLocked();
    }

    // These values stay in memory and are not written to the file. Registering a key again
    // replaces its default; other keys keep theirs.
    void registerDefaults(const std::map<std::string, QVariant>& defaults) override
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, value] : defaults)
            registered_[key] = value;
    }

    void synchronize() override
    {
        std::lock_guard lock(mutex_);
        syncLocked();
    }

private:
    // Returns a copy made under the lock, so converters work on it after the lock is released. An
    // invalid QVariant means the key is neither stored nor registered.
    QVariant lookup(const std::string& key) const
    {
        std::lock_guard lock(mutex_);
        const QVariant stored = settings_.value(QString::fromStdString(key));
        if (stored.isValid())
            return stored;
        const auto it = registered_.find(key);
        return it == registered_.end() ? QVariant() : it->second;
    }

    void store(const std::string& key, const QVariant& value)
    {
        std::lock_guard lock(mutex_);
        settings_.setValue(QString::fromStdString(key), value);
        syncLocked();
    }

    // Written through at once: a crash must not lose a setting.
    void syncLocked()
    {
        // The caller must already hold mutex_; it is not recursive, so locking again here would
        // hang. sync() also picks up changes other programs made to the file.
        settings_.sync();
        if (settings_.status() != QSettings::NoError)
            VLOG_ERROR("cannot write the user defaults to {}", settings_.fileName().toStdString());
    }

    // Mutable because the const readers lock it as well.
    mutable std::mutex mutex_;
    mutable QSettings settings_;
    std::map<std::string, QVariant> registered_;
};

} // namespace

UserDefaults& UserDefaults::standard()
{
    // Created on first use and deliberately not deleted, so it can still be used while other
    // static objects are destroyed at exit.
    static SettingsDefaults* defaults = new SettingsDefaults(
        QString::fromStdString(SystemInfo::configFolder() + "/" + SystemInfo::bundleIdentifier() + ".ini"));
    return *defaults;
}

std::unique_ptr<UserDefaults> UserDefaults::open(const std::string& iniPath)
{
    // The new object has its own registered defaults; those given to standard() do not show here.
    return std::make_unique<SettingsDefaults>(QString::fromStdString(iniPath));
}
