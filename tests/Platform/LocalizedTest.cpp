/*
 * Tests the parser for tables of "key" = "text" entries and the lookup that serves texts by key.
 * The parser tests pass bytes to parseTable and compare the resulting map and error list. The last
 * test joins the two sides: it parses the tables in the source tree and expects the lookup to know
 * the same keys and give the same texts.
 */
#include "Platform/Localized.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

TEST(Localized, TableEntriesEscapesAndComments)
{
    // In a raw string the backslashes reach the parser as written, so \n here is two characters
    // that the parser must turn into a line break.
    const QByteArray table = R"(// The connected-session screen
"ConnectSucceed_CastButton" = "Cast";
/* a block
   comment */ "Quote_Key" = "Say \"hi\" \\ now";
"Two_Lines"="first\nsecond"  ;  // trailing comment
"No_Semicolon" = "ok"
"Unicode_Key" = "Écran 投屏";
"Slashes" = "http://host/path // not a comment";
)";
    QStringList errors;
    const auto t = Localized::parseTable(table, &errors);
    EXPECT_TRUE(errors.isEmpty()) << errors.join("; ").toStdString();
    const std::pair<const char*, QString> expected[] = {
        {"ConnectSucceed_CastButton", "Cast"},
        {"Quote_Key", "Say \"hi\" \\ now"},
        {"Two_Lines", "first\nsecond"},
        {"No_Semicolon", "ok"},
        {"Unicode_Key", QString::fromUtf8("Écran 投屏")},
        {"Slashes", "http://host/path // not a comment"},
    };
    // The count catches extra entries, such as one made from a comment, which the lookups by key
    // below would miss.
    EXPECT_EQ(t.size(), static_cast<qsizetype>(std::size(expected)));
    for (const auto& [key, text] : expected)
        EXPECT_EQ(t.value(key), text) << key;
}

TEST(Localized, MalformedLinesAreReportedAndSkipped)
{
    const QByteArray table = "\"Good_One\" = \"1\";\n"
                             "Bare_Key = \"x\";\n"
                             "\"Unterminated\" = \"oops;\n"
                             "\"No_Equals\" \"x\";\n"
                             "\"Good_Two\" = \"2\";\n";
    QStringList errors;
    const auto t = Localized::parseTable(table, &errors);
    EXPECT_EQ(t.value("Good_One"), "1");
    EXPECT_EQ(t.value("Good_Two"), "2");
    EXPECT_FALSE(t.contains("Unterminated"));
    ASSERT_EQ(errors.size(), 3);
    EXPECT_TRUE(errors[0].startsWith("line 2:")) << errors[0].toStdString();
    EXPECT_TRUE(errors[1].startsWith("line 3:")) << errors[1].toStdString();
    EXPECT_TRUE(errors[2].startsWith("line 4:")) << errors[2].toStdString();
}

TEST(Localized, MissingKeyGivesAVisibleFallback)
{
    EXPECT_FALSE(Localized::has("Nowhere_MissingKey"));
    // The key itself comes back in brackets, so a missing text shows on screen and names what to
    // add.
    EXPECT_EQ(Localized::text("Nowhere_MissingKey"), QString::fromUtf8("⟦Nowhere_MissingKey⟧"));
}

// Every table in resources/strings is compiled in, parses cleanly and serves its texts.
TEST(Localized, EveryShippedTableParsesAndIsServed)
{
    // The environment variable, if set, takes the place of the source folder compiled into the
    // test.
    const QDir dir(qEnvironmentVariable("VORLIX_SOURCE_DIR", VORLIX_TEST_SOURCE_DIR) + "/resources/strings");
    const QStringList files = dir.entryList({"*.strings"}, QDir::Files);
    if (files.isEmpty())
        GTEST_SKIP() << "no string tables yet";
    // Collects texts across all files. The first time a key appears its text is checked against
    // the lookup; a repeat is checked against the text seen before.
    QHash<QString, QString> seen;
    for (const QString& name : files) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        QStringList errors;
        const auto table = Localized::parseTable(f.readAll(), &errors);
        EXPECT_TRUE(errors.isEmpty()) << name.toStdString() << ": " << errors.join("; ").toStdString();
        for (auto it = table.begin(); it != table.end(); ++it) {
            const QByteArray key = it.key().toUtf8();
            EXPECT_TRUE(Localized::has(key.constData())) << key.constData();
            // A key in two tables must mean the same text, or one screen shows the other's words.
            if (seen.contains(it.key()))
                EXPECT_EQ(seen.value(it.key()), it.value()) << "conflicting texts for " << key.constData();
            else
                EXPECT_EQ(Localized::text(key.constData()), it.value()) << key.constData();
            seen.insert(it.key(), it.value());
        }
    }
}
