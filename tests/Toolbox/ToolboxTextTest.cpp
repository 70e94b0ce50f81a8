/*
 * Checks the text, digest and file-name helpers of VorlixGlobal. Where an independent judge exists
 * it supplies the expected result: Python's inet_pton for IPv4 addresses and md5sum for digests,
 * so both tools must be present on the machine. The remaining checks use tables of inputs and
 * results, and the file tables are also counted, so that adding or removing an extension shows up
 * here.
 */
#include "PythonHelper.h"
#include "Toolbox/VorlixGlobal.h"

#include <QTemporaryFile>
#include <gtest/gtest.h>

TEST(TextChecks, IsValidIPAddressAgreesWithPython)
{
    // The doubtful inputs are those a loose parser might accept: leading zeros, blanks at either
    // end, too few or too many parts, a prefix length and an IPv6 address.
    const std::vector<std::string> inputs = {
        "192.168.1.1", "0.0.0.0",  "255.255.255.255", "256.1.1.1", "1.2.3", "1.2.3.4.5", "01.2.3.4",
        "1.2.3.4 ",    " 1.2.3.4", "1.2.3.-4",        "a.b.c.d",   "",      "1..2.3",    "10.0.0.1/24",
        "::1",         "1.2.3.04", "999.999.999.999", "127.0.0.1",
    };
    QString script = "import socket,sys\nfor a in sys.argv[1:]:\n"
                     "    try:\n        socket.inet_pton(socket.AF_INET, a); print(1)\n"
                     "    except OSError: print(0)\n";
    // The script prints one verdict per argument in order, so output line i belongs to input i.
    QStringList args{"-c", script};
    for (const auto& s : inputs)
        args << QString::fromStdString(s);
    int code = 0;
    const QStringList verdicts = toolboxtest::run(toolboxtest::debianPython(), args, &code).split('\n');
    ASSERT_EQ(code, 0);
    // The output ends with a newline, so the split can yield one empty entry more than there are
    // inputs.
    ASSERT_GE(verdicts.size(), static_cast<qsizetype>(inputs.size()));
    for (size_t i = 0; i < inputs.size(); ++i)
        EXPECT_EQ(VorlixGlobal::isValidIPAddress(inputs[i]), verdicts[static_cast<qsizetype>(i)] == "1")
            << "'" << inputs[i] << "'";
}

TEST(TextChecks, PinDotAndLatinChecks)
{
    // Lengths 6 and 8 pass; 0, 5 and 7 do not. Characters are counted, not bytes: the last text
    // has six characters but 18 bytes in UTF-8.
    const std::pair<const char*, bool> pins[] = {{"12345", false},   {"123456", true},
                                                 {"1234567", false}, {"ABCD1234", true},
                                                 {"", false},        {"会议室会议室", true}};
    for (const auto& [text, valid] : pins)
        EXPECT_EQ(VorlixGlobal::ifEnterPinCountIsValid(text), valid) << text;
    EXPECT_TRUE(VorlixGlobal::ifContainDot("10.0"));
    EXPECT_FALSE(VorlixGlobal::ifContainDot("ABCDEF"));
    // This call returns a verdict and changes no text: true as long as no character lies above
    // U+0100.
    EXPECT_TRUE(VorlixGlobal::removeChinese("Caf\xc3\xa9 TV")); // é is allowed
    EXPECT_TRUE(VorlixGlobal::removeChinese("\xc4\x80"));       // U+0100 (256) is still allowed
    EXPECT_FALSE(VorlixGlobal::removeChinese("\xc4\x81"));      // U+0101 is not
    EXPECT_FALSE(VorlixGlobal::removeChinese("TV 会议室"));
}

TEST(TextChecks, Md5StringAgreesWithMd5sum)
{
    for (const std::string& text : {std::string(""), std::string("http://10.0.0.2:8080/files/a b.mp4"),
                                    std::string("会议室 é"), std::string(1000, 'x')}) {
        QTemporaryFile file;
        ASSERT_TRUE(file.open());
        file.write(text.data(), static_cast<qint64>(text.size()));
        // md5sum opens the file by name, so buffered bytes have to be written out first.
        file.flush();
        const QString out = toolboxtest::run("md5sum", {file.fileName()});
        // md5sum prints the digest, then the file name; the first field is the digest.
        EXPECT_EQ(VorlixGlobal::md5String(text), out.section(' ', 0, 0).toStdString());
    }
    // Up to the first zero byte.
    EXPECT_EQ(VorlixGlobal::md5String(std::string("abc\0def", 7)), VorlixGlobal::md5String("abc"));
}

TEST(FileShareTables, ExtensionsAndMimeTypes)
{
    const auto types = VorlixGlobal::getSupportedShareFileTypes();
    // Four extensions are listed twice, which is why 114 entries make 110 distinct ones.
    EXPECT_EQ(types.size(), 114u);
    EXPECT_EQ(std::set<std::string>(types.begin(), types.end()).size(), 110u);
    for (const char* twice : {"m3u", "ppt", "pptx", "mp3"})
        EXPECT_EQ(std::count(types.begin(), types.end(), twice), 2) << twice;
    const auto mime = VorlixGlobal::getAllMimeType();
    EXPECT_EQ(mime.size(), 111u);
    EXPECT_EQ(mime.at("*/*"), "");

    const std::pair<const char*, const char*> lookups[] = {
        {"song.mp2", "audio/x-mpeg"},
        {"list.m3u8", "audio/x-mpegurl"},
        {"list.m3u", "application/x-mpegurl"},
        {"a.aac", "audio/aac-adts"},
        {"film.mkv", "video/*"},
        {"report.PDF", "*/*"},
        {"report.pdf", "application/pdf"},
        {"README", "*/*"},
        {"a.tar.gz", "application/x-gzip"},
        {"archive.tar", "application/x-tar"},
        {"trailing.", "*/*"},
        {"*/*", "*/*"},
    };
    for (const auto& [name, type] : lookups)
        EXPECT_EQ(VorlixGlobal::mimeTypeForFileName(name), type) << name;

    // The chooser admits any case; names without a known extension are refused.
    const std::pair<const char*, bool> chooser[] = {{"report.PDF", true}, {"a.tar.gz", true},
                                                    {"README", false},    {"x.exe", false},
                                                    {"Movie.MkV", true},  {"dot.", false}};
    for (const auto& [name, admitted] : chooser)
        EXPECT_EQ(VorlixGlobal::isSupportedShareFileName(name), admitted) << name;
    const QStringList filters = VorlixGlobal::shareFileNameFilters();
    // One filter per distinct extension. Each letter becomes a pair of both cases and digits stay
    // as they are, so the pattern matches any spelling.
    EXPECT_EQ(filters.size(), 110);
    EXPECT_TRUE(filters.contains("*.[pP][dD][fF]"));
    EXPECT_TRUE(filters.contains("*.[mM]3[uU]8"));
}
