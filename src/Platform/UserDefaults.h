#pragma once

#include <QVariant>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

// The user defaults: an INI file under the XDG config folder (QSettings).
// Reads fall back to the registered defaults; a key that is in neither is absent.
class UserDefaults
{
public:
    // Stored in SystemInfo::configFolder()/<bundle identifier>.ini; the path is taken at first use.
    static UserDefaults& standard();
    // Defaults kept in the given INI file (tests, tools).
    static std::unique_ptr<UserDefaults> open(const std::string& iniPath);

    virtual bool contains(const std::string& key) const = 0;   // stored or registered
    virtual QVariant object(const std::string& key) const = 0; // invalid QVariant when absent
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    virtual std::optional<int64_t> integerValue(const std::string& key) const = 0;
    // The NSUserDefaults-style readers: 0 / 0.0 / false when absent or not a number.
    virtual int64_t integer(const std::string& key) const = 0;
    virtual double doubleValue(const std::string& key) const = 0;
    virtual bool boolean(const std::string& key) const = 0;

    virtual void setString(const std::string& key, const std::string& value) = 0;
    virtual void setInteger(const std::string& key, int64_t value) = 0;
    virtual void setDouble(const std::string& key, double value) = 0;
    virtual void setBool(const std::string& key, bool value) = 0;
    virtual void remove(const std::string& key) = 0;
    virtual void registerDefaults(const std::map<std::string, QVariant>& defaults) = 0;
    virtual void synchronize() = 0;

    virtual ~UserDefaults() = default;
};
