/*
 * Builds what the updater tests run against: temporary directories, a test CA, an HTTPS server
 * process, signing keys, bundles and images. The certificates, keys, signatures and images come
 * from external programs started through run(), and a non-zero exit becomes an exception, so a
 * broken set-up stops a test instead of looking like a wrong result. The server exchanges data
 * with the tests through two files, a route table that setRoutes() replaces and a request log that
 * requests() reads.
 */
#include "UpdaterFixtures.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace updatertest {

// The environment wins over the path compiled in, so a moved source tree can be used without a new
// build. A variable that is set but empty still counts as set.
std::string sourceDir()
{
    const char* s = std::getenv("VORLIX_SOURCE_DIR");
    return s ? s : VORLIX_TEST_SOURCE_DIR;
}

std::string binaryDir()
{
    const char* s = std::getenv("VORLIX_BINARY_DIR");
    return s ? s : VORLIX_TEST_BINARY_DIR;
}

TempDir::TempDir(const std::string& baseFolder)
{
    const char* rt = std::getenv("XDG_RUNTIME_DIR");
    // The first of these that is usable: the caller's folder, a non-empty XDG_RUNTIME_DIR, then
    // /tmp.
    std::string base = !baseFolder.empty() ? baseFolder : rt && *rt ? rt : "/tmp";
    std::string tmpl = base + "/updater-XXXXXX";
    // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer that
    // ends in a null character.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    // mkdtemp creates the directory with mode 0700. The chmod opens it for reading, which a
    // program that run() starts as another user needs to reach the files.
    path_ = buf.data();
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir()
{
    // With an error code remove_all does not throw on a file system error, which would end the
    // process inside a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Runs a program and waits for up to two minutes. With asUser, setpriv switches user and group to
// that same id and drops the supplementary groups, which needs the privilege to change ids.
Run run(const std::vector<std::string>& argv, const std::string& asUser)
{
    QProcess p;
    QStringList args;
    QString program;
    if (!asUser.empty()) {
        program = "/usr/bin/setpriv";
        args << "--reuid=" + QString::fromStdString(asUser)
             << "--regid=" + QString::fromStdString(asUser == "65534" ? "65534" : asUser) << "--clear-groups";
        for (const auto& a : argv)
            args << QString::fromStdString(a);
    } else {
        program = QString::fromStdString(argv.at(0));
        for (size_t i = 1; i < argv.size(); ++i)
            args << QString::fromStdString(argv[i]);
    }
    // Error output goes into the same text, so the exceptions thrown by the callers show why a
    // tool failed.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    p.waitForFinished(120000);
    Run r;
    // A program ended by a signal gives -1, so a crash cannot pass for exit code 0.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = p.readAll().toStdString();
    return r;
}

// Creates missing parent directories. The mode is set by chmod after writing, so the umask does
// not alter it and a test may compare it exactly.
void writeFile(const std::string& path, const std::string& data, int mode)
{
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
    f.close();
    ::chmod(path.c_str(), mode_t(mode));
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

namespace {

void openssl(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{"/usr/bin/openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto r = run(argv);
    if (r.exitCode != 0)
        throw std::runtime_error("openssl failed: " + r.output);
}

// Makes a self-signed CA that is valid for two days. The two critical extensions allow it to sign
// certificates; without them a client would reject the chain. The key has no passphrase, so
// makeLeaf() can use it unattended.
void makeCa(const std::string& dir, const std::string& name)
{
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "2", "-subj",
             "/CN=" + name, "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"});
}

// Makes a key and a request, then lets the CA sign it, so makeCa() must have run in the same
// directory. The host names are given in a separate file at signing, because openssl does not copy
// extensions from the request by default.
void makeLeaf(const std::string& dir, const std::string& name, const std::string& ca, const std::string& san)
{
    const std::string key = dir + "/" + name + ".key";
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", key, "-out",
             dir + "/" + name + ".csr", "-subj", "/CN=" + name});
    writeFile(dir + "/" + name + ".ext", "subjectAltName=" + san + "\nextendedKeyUsage=serverAuth\n");
    openssl({"x509", "-req", "-in", dir + "/" + name + ".csr", "-CA", dir + "/" + ca + ".pem", "-CAkey",
             dir + "/" + ca + ".key", "-CAcreateserial", "-out", dir + "/" + name + ".pem", "-days", "2",
             "-extfile", dir + "/" + name + ".ext"});
}

} // namespace

// The CAs come first, since the leaves are signed with their files. Each bad certificate differs
// from the good one in one point only, the host name or the issuer.
TestCa::TestCa(const std::string& dir)
{
    makeCa(dir, "testca");
    makeCa(dir, "strangerca");
    makeLeaf(dir, "server", "testca", "IP:127.0.0.1,DNS:localhost");
    makeLeaf(dir, "wronghost", "testca", "DNS:updates.example.invalid");
    makeLeaf(dir, "stranger", "strangerca", "IP:127.0.0.1,DNS:localhost");
    caPem = dir + "/testca.pem";
    serverPem = dir + "/server.pem";
    serverKey = dir + "/server.key";
    wrongHostPem = dir + "/wronghost.pem";
    wrongHostKey = dir + "/wronghost.key";
    strangerPem = dir + "/stranger.pem";
    strangerKey = dir + "/stranger.key";
}

UpdateServer::UpdateServer(const std::string& dir, const std::string& cert, const std::string& key)
    : process_(std::make_unique<QProcess>()), routes_(dir + "/routes.json"), log_(dir + "/requests.jsonl")
{
    // Both files exist before the server starts, so it finds an empty table and an empty log.
    setRoutes({});
    writeFile(log_, "");
    // Error output goes to the test's own, while standard output stays readable here for the port.
    process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_->start("/usr/bin/python3",
                    {QString::fromStdString(sourceDir() + "/tests/Updater/update_server.py"), "--cert",
                     QString::fromStdString(cert), "--key", QString::fromStdString(key), "--routes",
                     QString::fromStdString(routes_), "--log", QString::fromStdString(log_)});
    if (!process_->waitForStarted(10000))
        throw std::runtime_error("cannot start update_server.py");
    // Waits for a whole line, for about ten seconds at most (100 times 100 ms).
    for (int i = 0; i < 100 && !process_->canReadLine(); ++i)
        process_->waitForReadyRead(100);
    // toInt() gives 0 for an empty or malformed line, so the check below catches a server that
    // ended early as well as a bad answer.
    port_ = process_->readLine().trimmed().toInt();
    if (port_ <= 0)
        throw std::runtime_error("update_server.py gave no port");
}

UpdateServer::~UpdateServer()
{
    process_->kill();
    // Waiting after the kill reaps the process before its QProcess is destroyed.
    process_->waitForFinished(5000);
}

// Writes a temporary file beside the old one and renames it over it. The rename is atomic, so the
// server reads either the old or the new table and never half of one.
void UpdateServer::setRoutes(const QJsonObject& routes)
{
    const std::string tmp = routes_ + ".tmp";
    writeFile(tmp, QJsonDocument(routes).toJson().toStdString());
    fs::rename(tmp, routes_);
}

// Reads the log from its start on each call, one JSON object per line. A line that does not parse
// still counts, as an empty object.
QJsonArray UpdateServer::requests() const
{
    QJsonArray all;
    std::istringstream lines(readFile(log_));
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty())
            all.append(QJsonDocument::fromJson(QByteArray::fromStdString(line)).object());
    return all;
}

std::string UpdateServer::url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

SigningKey::SigningKey(const std::string& dir, const std::string& name)
    : publicKey(dir + "/" + name + ".pub"), secretKey(dir + "/" + name + ".key")
{
    // -W makes a key without a password, so neither this call nor a later signing waits for input;
    // -f overwrites an existing pair.
    const auto r = run({"/usr/bin/minisign", "-G", "-W", "-f", "-p", publicKey, "-s", secretKey});
    if (r.exitCode != 0)
        throw std::runtime_error("minisign -G failed: " + r.output);
}

// Lays out a minimal bundle whose executable is the given script, stored as "run" to match
// CFBundleExecutable, and returns its path.
std::string makeBundle(const std::string& dir, const BundleLayout& layout)
{
    const std::string b = dir + "/" + layout.name + ".app";
    fs::create_directories(b);
    QJsonObject info{{"CFBundleIdentifier", QString::fromStdString(layout.identifier)},
                     {"CFBundleName", QString::fromStdString(layout.name)},
                     {"CFBundleVersion", QString::fromStdString(layout.version)},
                     {"CFBundleShortVersionString", QString::fromStdString(layout.version)},
                     {"CFBundleExecutable", "run"}};
    writeFile(b + "/Info.json", QJsonDocument(info).toJson().toStdString());
    writeFile(b + "/run", layout.script, 0755);
    fs::create_directories(b + "/Resources");
    if (layout.withTool) {
        const std::string t = b + "/Resources/Autoupdate.app";
        fs::create_directories(t);
        QJsonObject ti{{"CFBundleIdentifier", "com.vorlix.test.Autoupdate"},
                       {"CFBundleName", "Autoupdate"},
                       {"CFBundleVersion", "1"},
                       {"CFBundleExecutable", "Autoupdate"}};
        writeFile(t + "/Info.json", QJsonDocument(ti).toJson().toStdString());
        // copy_file throws if the target exists, so a bundle with the tool can be made only once
        // per directory and name.
        fs::copy_file(binaryDir() + "/bin/Autoupdate", t + "/Autoupdate");
        ::chmod((t + "/Autoupdate").c_str(), 0755);
    }
    if (!layout.publicKey.empty())
        fs::copy_file(layout.publicKey, b + "/Resources/update-signing.pub");
    return b;
}

void signBundle(const std::string& bundle, const std::string& secretKey)
{
    const auto r = run({"/usr/bin/python3", sourceDir() + "/packaging/release/make_release.py", "sign",
                        "--bundle", bundle, "--secret-key", secretKey});
    if (r.exitCode != 0)
        throw std::runtime_error("make_release.py sign failed: " + r.output);
}

void makeImage(const std::string& staging, const std::string& image)
{
    const auto r = run({"/usr/bin/python3", sourceDir() + "/packaging/release/make_release.py", "image",
                        "--staging", staging, "--out", image});
    if (r.exitCode != 0)
        throw std::runtime_error("make_release.py image failed: " + r.output);
}

// Has to run before anything reads these variables. Values that are already set are overwritten,
// and HOME is changed too because it is the fallback where an XDG variable is not used.
void isolateEnvironment()
{
    static TempDir* home = new TempDir(); // lives for the process
    ::setenv("XDG_CONFIG_HOME", (home->path() + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home->path() + "/cache").c_str(), 1);
    ::setenv("HOME", home->path().c_str(), 1);
}

} // namespace updatertest

namespace {
// Before main(): the user defaults must never touch the real configuration.
const bool g_isolated = (updatertest::isolateEnvironment(), true);
} // namespace
