/*
 * Checks digests and HMACs against the openssl command-line tool, and checks that ObjectStore
 * turns down malformed kinds, records and sort columns and undoes a failed transaction. The store
 * test runs in order on one database file, so later checks build on the schema set up earlier.
 */
#include "Platform/Digest.h"

#include "Platform/ObjectStore.h"
#include "PythonHelper.h"

#include <QTemporaryDir>
#include <QTemporaryFile>
#include <gtest/gtest.h>

TEST(Digest, AgreesWithOpenssl)
{
    // Mixes UTF-8, a newline and control bytes, so any text conversion on the way would change the
    // digest.
    const std::string data = "Vorlix \xe4\xbc\x9a\xe8\xae\xae\n\x01\x02";
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write(data.data(), static_cast<qint64>(data.size()));
    // openssl opens the file by name in another process and would miss bytes still buffered here.
    file.flush();
    const std::pair<Digest::Algorithm, const char*> algorithms[] = {{Digest::Algorithm::MD5, "-md5"},
                                                                    {Digest::Algorithm::SHA1, "-sha1"},
                                                                    {Digest::Algorithm::SHA256, "-sha256"},
                                                                    {Digest::Algorithm::SHA512, "-sha512"}};
    for (const auto& [algorithm, flag] : algorithms) {
        const QString plain = toolboxtest::run("openssl", {"dgst", flag, "-r", file.fileName()});
        // With -r the hex digest comes first, followed by a space and the file name.
        EXPECT_EQ(Digest::hashHex(algorithm, data), plain.section(' ', 0, 0).toStdString()) << flag;
        const QString keyed =
            toolboxtest::run("openssl", {"dgst", flag, "-r", "-hmac", "k3y", file.fileName()});
        EXPECT_EQ(Digest::hmacHex(algorithm, "k3y", data), keyed.section(' ', 0, 0).toStdString()) << flag;
    }
}

TEST(ObjectStore, RefusesKindsThatAreNotPlainIdentifiers)
{
    QTemporaryDir dir;
    auto store = ObjectStore::open(dir.filePath("s.sqlite").toStdString());
    ASSERT_TRUE(store);
    using C = ObjectStore::ColumnType;
    const ObjectStore::RecordKind bad{"T; DROP TABLE x", {{"id", C::Text, true}}, "id"};
    EXPECT_FALSE(store->ensureSchema(1, {bad}, nullptr));
    const ObjectStore::RecordKind good{"T", {{"id", C::Text, true}, {"n", C::Integer, false}}, "id"};
    ASSERT_TRUE(store->ensureSchema(1, {good}, nullptr));
    // The kind has two columns, so a single value is refused.
    EXPECT_FALSE(store->upsert(good, {std::string("only one value")}));
    EXPECT_TRUE(store->all(good, "n; DROP TABLE T").empty()); // not a column: refused
    EXPECT_TRUE(store->hasTable("T"));
    // A failing body rolls the whole transaction back.
    EXPECT_FALSE(store->transaction([&] {
        store->upsert(good, {std::string("a"), int64_t{1}});
        return false;
    }));
    // Zero also shows that the one-value upsert above stored nothing.
    EXPECT_EQ(store->count(good), 0);
}
