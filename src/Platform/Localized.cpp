/*
 * Looks up user-visible texts by key. The first lookup builds one process-wide table: each
 * *.strings file that opens under the :/strings resource folder goes through parseTable, and the
 * results are merged in file-name order, so a later file wins over an earlier one. Bad entries and
 * keys defined in two files are logged, and loading goes on. After that the texts are only read,
 * so lookups in them take no lock; the mutex guards just the set of missing keys already reported.
 */
#include "Platform/Localized.h"

#include "Platform/Log.h"

#include <QDir>
#include <QFile>
#include <mutex>
#include <set>
#include <string>

// The rcc object sits in a static library: name it so the linker keeps it.
static void initStringResources()
{
    // The macro declares an external function, so it has to expand at global scope; inside
    // namespace Localized the name would not match the one rcc generates.
    Q_INIT_RESOURCE(vorlix_resources);
}

namespace Localized {
namespace {

// Reads one table in a single pass over the bytes, so an object serves one run() only. It keeps a
// reference to the text, which must outlive it.
class Parser
{
public:
    Parser(const QByteArray& text, QStringList* errors) : s_(text), errors_(errors) {}

    QHash<QString, QString> run()
    {
        QHash<QString, QString> table;
        for (;;) {
            skipSpaceAndComments();
            if (atEnd())
                break;
            // Key, '=' and text may stand on different lines; an error names the line where the
            // entry began.
            const int entryLine = line_;
            QByteArray key, value;
            if (!readString(&key)) {
                // fail() stops in front of the newline and the next skipSpaceAndComments()
                // consumes it, so the loop moves on after a bad entry.
                fail(entryLine, "expected a quoted key");
                continue;
            }
            skipSpaceAndComments();
            if (atEnd() || s_[pos_] != '=') {
                fail(entryLine, "expected '=' after the key");
                continue;
            }
            ++pos_;
            skipSpaceAndComments();
            if (!readString(&value)) {
                fail(entryLine, "expected a quoted text");
                continue;
            }
            skipSpaceAndComments();
            // The ';' is optional: an entry without it is still accepted.
            if (!atEnd() && s_[pos_] == ';')
                ++pos_;
            // A key repeated within one table keeps its last text. Decoding waits until here
            // because readString() copies single bytes, which may be parts of a longer UTF-8
            // sequence.
            table.insert(QString::fromUtf8(key), QString::fromUtf8(value));
        }
        return table;
    }

private:
    bool atEnd() const { return pos_ >= s_.size(); }

    void advance()
    {
        if (s_[pos_] == '\n')
            ++line_;
        ++pos_;
    }

    void skipSpaceAndComments()
    {
        while (!atEnd()) {
            const char c = s_[pos_];
            if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
                advance();
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/') {
                // Stops in front of the newline so that advance() counts it.
                while (!atEnd() && s_[pos_] != '\n')
                    ++pos_;
            } else if (c == '/' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '*') {
                pos_ += 2;
                // A block comment can span lines, so it goes through advance() to keep line_
                // right.
                while (!atEnd() && !(s_[pos_] == '*' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '/'))
                    advance();
                // Steps over the closing mark. In an unterminated comment pos_ is already at the
                // end, and the clamp keeps it there.
                pos_ = std::min<qsizetype>(pos_ + 2, s_.size());
            } else {
                return;
            }
        }
    }

    // On success pos_ stands just after the closing quote. On failure out may hold part of a text,
    // which run() drops.
    bool readString(QByteArray* out)
    {
        if (atEnd() || s_[pos_] != '"')
            return false;
        ++pos_;
        while (!atEnd()) {
            const char c = s_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\n')
                return false; // a text runs to the end of its line at most
            if (c == '\\' && pos_ + 1 < s_.size()) {
                const char e = s_[pos_ + 1];
                pos_ += 2;
                switch (e) {
                case 'n':
                    out->append('\n');
                    break;
                case 't':
                    out->append('\t');
                    break;
                case 'r':
                    out->append('\r');
                    break;
                case '"':
                case '\\':
                case '\'':
                    out->append(e);
                    break;
                default:
                    out->append('\\');
                    out->append(e);
                    break;
                }
                continue;
            }
            out->append(c);
            ++pos_;
        }
        return false;
    }

    // Skips the rest of the bad line and notes it.
    void fail(int atLine, const char* what)
    {
        if (errors_)
            errors_->append(QStringLiteral("line %1: %2").arg(atLine).arg(QLatin1String(what)));
        while (!atEnd() && s_[pos_] != '\n')
            ++pos_;
    }

    const QByteArray& s_;
    QStringList* errors_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

struct Tables
{
    QHash<QString, QString> texts;
    std::mutex missingMutex;
    std::set<std::string> reportedMissing;
};

Tables& tables()
{
    static Tables* t = [] {
        initStringResources();
        auto* result = new Tables;
        const QDir dir(QStringLiteral(":/strings"));
        for (const QString& name : dir.entryList({QStringLiteral("*.strings")}, QDir::Files, QDir::Name)) {
            QFile f(dir.filePath(name));
            if (!f.open(QIODevice::ReadOnly)) {
                VLOG_ERROR("cannot open string table {}", name.toStdString());
                continue;
            }
            QStringList errors;
            const auto table = parseTable(f.readAll(), &errors);
            for (const QString& e : errors)
                VLOG_ERROR("string table {}: {}", name.toStdString(), e.toStdString());
            for (auto it = table.begin(); it != table.end(); ++it) {
                // Repeats inside one file are already merged in table, so this reports only a key
                // that an earlier file defined too.
                if (result->texts.contains(it.key()))
                    VLOG_WARN("string table {}: key {} is defined twice", name.toStdString(),
                              it.key().toStdString());
                result->texts.insert(it.key(), it.value());
            }
        }
        return result;
    }();
    return *t;
}

} // namespace

QHash<QString, QString> parseTable(const QByteArray& utf8, QStringList* errors)
{
    return Parser(utf8, errors).run();
}

QString text(const char* key)
{
    const QString k = QString::fromUtf8(key ? key : "");
    Tables& t = tables();
    const auto it = t.texts.constFind(k);
    if (it != t.texts.constEnd())
        return it.value();
    {
        std::lock_guard lock(t.missingMutex);
        // insert() reports true only for a new key, so each missing key is logged once however
        // often it is asked for.
        if (t.reportedMissing.insert(k.toStdString()).second)
            VLOG_WARN("no text for key {}", k.toStdString());
    }
    return QStringLiteral("⟦%1⟧").arg(k);
}

bool has(const char* key)
{
    return tables().texts.contains(QString::fromUtf8(key ? key : ""));
}

} // namespace Localized
