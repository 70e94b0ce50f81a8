#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <string>
#include <vector>

class QProcess;

namespace updatertest {

// A fresh folder below the test runtime folder, removed at destruction.
class TempDir
{
public:
    // Below the test runtime folder, or below the given base (for example "/tmp", which other
    // users can reach).
    explicit TempDir(const std::string& base = {});
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Run
{
    int exitCode = -1;
    std::string output; // stdout and stderr
};
// Runs a program (absolute path), optionally as another user via setpriv.
Run run(const std::vector<std::string>& argv, const std::string& asUser = {});

void writeFile(const std::string& path, const std::string& data, int mode = 0644);
std::string readFile(const std::string& path);

// A test CA with a server certificate for 127.0.0.1/localhost, one for another host name, and one
// signed by an unrelated CA.
struct TestCa
{
    explicit TestCa(const std::string& dir);
    std::string caPem, serverPem, serverKey, wrongHostPem, wrongHostKey, strangerPem, strangerKey;
};

// The Python HTTPS stand-in; routes and the request log live in files.
class UpdateServer
{
public:
    UpdateServer(const std::string& dir, const std::string& cert, const std::string& key);
    ~UpdateServer();
    int port() const { return port_; }
    void setRoutes(const QJsonObject& routes);
    QJsonArray requests() const; // every request so far
    std::string url(const std::string& path) const;

private:
    std::unique_ptr<QProcess> process_;
    std::string routes_, log_;
    int port_ = 0;
};

// minisign key pair without a password.
struct SigningKey
{
    SigningKey(const std::string& dir, const std::string& name);
    std::string publicKey, secretKey;
};

// A bundle "<dir>/<name>.app" with Info.json, an executable shell script, and, when asked,
// the relaunch tool and the trusted public key in its resources.
struct BundleLayout
{
    std::string name = "Vorlix";
    std::string identifier = "com.vorlix.test";
    std::string version = "100";
    std::string script = "#!/bin/sh\nexit 0\n";
    std::string publicKey; // copied into Resources/update-signing.pub when set
    bool withTool = true;
};
std::string makeBundle(const std::string& dir, const BundleLayout& layout);
// Signs with the release tooling (make_release.py sign), or makes an image (make_release.py image).
void signBundle(const std::string& bundle, const std::string& secretKey);
void makeImage(const std::string& staging, const std::string& image);

std::string sourceDir();
std::string binaryDir();
// Points the user defaults, cache and config at a private folder for this test binary.
void isolateEnvironment();

} // namespace updatertest
