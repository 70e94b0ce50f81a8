/*
 * Covers the update check from the encoded form body to the dialog that an offer opens. The form
 * tests call UpdateQuery's functions directly; the HTTPS tests run an UpdateController against a
 * local Python server and judge a reply by the notifications it causes. Host and CA reach the
 * controller through user defaults, which SetUp writes anew, so a test may overwrite them. Server,
 * certificates and request log are shared by the suite, so tests set their own routes and compare
 * request counts instead of expecting an empty log. The later tests install the application's
 * hooks and read the log files.
 */
#include "UpdateMain/UpdateQuery.h"

#include "Platform/Log.h"
#include "Platform/NotificationCenter.h"
#include "Platform/UserDefaults.h"
#include "UpdateMain/UpdateController.h"
#include "UpdateMain/UpdateDetailDialog.h"
#include "UpdateMain/UpdateHooks.h"
#include "UpdateMain/UpdaterWiring.h"
#include "UpdateMain/UpdatingTipsWindowController.h"
#include "UpdaterFixtures.h"
#include "Windows/AboutWindowController.h"
#include "support/MainLoop.h"

#include <QApplication>
#include <QDateTime>
#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <filesystem>
#include <gtest/gtest.h>

using namespace updatertest;
using namespace std::chrono_literals;

namespace {

// Fixed values that exercise the conversions: a lower-case MAC address that is sent in upper case,
// a comma in the model that is sent as a space, a plus sign that needs escaping, and seven
// languages of which six are sent.
UpdateQuery::Inputs sampleInputs()
{
    UpdateQuery::Inputs in;
    in.appKey = "Qm7TdLx2Vw9KpRb4Hn6YcJe8Gs3FuZa5";
    in.locale = "pt-BR";
    in.macAddress = "a1b2c3d4e5f6";
    in.model = "Latitude 7440,Rev A";
    in.serial = "482957306618240573925";
    in.signature = "uyhmmojppwgvdnobvaczs";
    in.versionCode = "1.2+3";
    in.preferredLanguages = {"pt-BR", "en-US", "en", "de", "fr", "it", "es"};
    in.executableName = "vorlix";
    in.bundleIdentifier = "com.vorlix.VorlixPub";
    in.shortVersion = "1.2";
    in.version = "123";
    in.osVersion = "6.1.0-13-amd64";
    return in;
}

} // namespace

TEST(UpdateQueryForm, EscapesEverythingButUnreservedSlashAndQuestionMark)
{
    // Escaping works on UTF-8 bytes: é is two bytes and becomes %C3%A9, 中 is three and becomes
    // %E4%B8%AD. A space becomes %20, not the plus sign that form encoding often uses.
    struct Case
    {
        QString in;
        const char* out;
    } cases[] = {
        {"aZ09-._~/?", "aZ09-._~/?"},
        {":#[]@!$&'()*+,;=", "%3A%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
        {"a b%", "a%20b%25"},
        {QString::fromUtf8("é中"), "%C3%A9%E4%B8%AD"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UpdateQuery::escape(c.in), QByteArray(c.out)) << c.in.toStdString();
}

TEST(UpdateQueryForm, BodyHeadersAndUserAgent)
{
    auto in = sampleInputs();
    // The body is compared as a whole, so the order of the fields counts too; they are sorted by
    // name, from app_key to version_code.
    EXPECT_EQ(UpdateQuery::formBody(in),
              QByteArray("app_key=Qm7TdLx2Vw9KpRb4Hn6YcJe8Gs3FuZa5&locale=pt-BR&mac_address=A1B2C3D4E5F6"
                         "&model=Latitude%207440%20Rev%20A&platform=linux&serial=482957306618240573925"
                         "&signature=uyhmmojppwgvdnobvaczs&version_code=1.2%2B3"));
    // The weight starts at 1 and falls by 0.1 for each language, and the list ends at 0.5. The
    // seventh language, es, is therefore left out.
    EXPECT_EQ(UpdateQuery::acceptLanguage(in.preferredLanguages),
              QByteArray("pt-BR;q=1, en-US;q=0.9, en;q=0.8, de;q=0.7, fr;q=0.6, it;q=0.5"));
    EXPECT_EQ(UpdateQuery::userAgent(in), QByteArray("vorlix/1.2 (Linux 6.1.0-13-amd64)"));
    // The header must stay ASCII: ö is reduced to o and 中 is dropped, which gives "vorlix" again.
    // With the short version empty, the version 123 takes its place.
    in.executableName = QString::fromUtf8("vörlix中");
    in.shortVersion.clear();
    EXPECT_EQ(UpdateQuery::userAgent(in), QByteArray("vorlix/123 (Linux 6.1.0-13-amd64)"));
    // Without an executable name the bundle identifier stands in for it.
    in.executableName.clear();
    EXPECT_EQ(UpdateQuery::userAgent(in), QByteArray("com.vorlix.VorlixPub/123 (Linux 6.1.0-13-amd64)"));
}

// The HTTPS round trip against the Python stand-in with a test CA.
class UpdateQueryHttps : public ::testing::Test
{
protected:
    // The order matters: the CA writes its files into the directory, and the server is started
    // with two of them.
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        ca_ = new TestCa(dir_->path());
        server_ = new UpdateServer(dir_->path(), ca_->serverPem, ca_->serverKey);
    }
    // The reverse order: the server is stopped before the directory with its routes, log and
    // certificates goes away.
    static void TearDownTestSuite()
    {
        delete server_;
        delete ca_;
        delete dir_;
    }
    void SetUp() override
    {
        // The port is known only once the server runs, so the host is put together here and not
        // fixed in advance.
        UserDefaults::standard().setString("VorlixUpdateHost",
                                           "127.0.0.1:" + std::to_string(server_->port()));
        UserDefaults::standard().setString("VorlixExtraCACertificates", ca_->caPem);
        // TerminateSelfForUpdate is in the list so that a test expecting no notifications also
        // proves that nothing asked the application to quit.
        for (const char* n : {"app_popUpdateDialog", "popUpdateDialog", "noNeedUpdate", "update_requestFail",
                              "TerminateSelfForUpdate"}) {
            tokens_.push_back(NotificationCenter::defaultCenter().addObserver(
                n, nullptr, [this, n](const Notification& note) {
                    // Name and text are appended together, so equal indexes in posted_ and texts_
                    // belong to one notification. A notification without a text adds an empty
                    // string.
                    posted_.push_back(n);
                    texts_.push_back(note.userInfo.value("text").toString().toStdString());
                }));
        }
    }
    // The defaults are shared by the process, so they are removed before a test outside this
    // fixture could pick up the local server.
    void TearDown() override
    {
        UserDefaults::standard().remove("VorlixUpdateHost");
        UserDefaults::standard().remove("VorlixExtraCACertificates");
    }
    // Replaces the whole route table, so nothing from an earlier reply remains. The status applies
    // to the HTTP answer, not to the JSON in the body.
    void serve(const char* type, const QByteArray& body, int status = 200)
    {
        server_->setRoutes(
            {{"/app_update.php",
              QJsonObject{{"status", status}, {"type", type}, {"body", QString::fromUtf8(body)}}}});
    }
    // Runs one query and waits for its answer: a notification, or a short quiet time after the
    // server has seen the request.
    std::vector<std::string> query(UpdateController& c, int origin)
    {
        posted_.clear();
        texts_.clear();
        // The server's log grows over the whole suite, so a new request shows only as a higher
        // count.
        const int before = server_->requests().size();
        c.getSoftwareUpdate(origin);
        // Two ways out are needed: a refused connection gives a notification but no request, while
        // a reply that is met with silence gives a request but no notification.
        testsupport::runMainLoopUntil([&] { return !posted_.empty() || server_->requests().size() > before; },
                                      8000ms);
        // The request is logged before its reply has been handled here, so the notification gets
        // another half second. A silent reply uses up all of it.
        testsupport::runMainLoopUntil([&] { return !posted_.empty(); }, 500ms);
        // Leaves time for a second, unwanted notification, which would then make the caller's
        // comparison fail.
        testsupport::runMainLoopFor(50ms);
        return posted_;
    }
    // The caller owns the controller. Replacing the provider keeps the form independent of the
    // machine that runs the test.
    static UpdateController* makeController()
    {
        auto* c = new UpdateController;
        c->inputsProvider = [] { return sampleInputs(); };
        return c;
    }

    static TempDir* dir_;
    static TestCa* ca_;
    static UpdateServer* server_;
    std::vector<NotificationCenter::Token> tokens_;
    std::vector<std::string> posted_;
    std::vector<std::string> texts_;
};
TempDir* UpdateQueryHttps::dir_ = nullptr;
TestCa* UpdateQueryHttps::ca_ = nullptr;
UpdateServer* UpdateQueryHttps::server_ = nullptr;

TEST_F(UpdateQueryHttps, SendsTheExactFormAndHeaders)
{
    std::unique_ptr<UpdateController> c(makeController());
    serve("application/json", R"({"needUpdate":false})");
    query(*c, 1);
    const auto reqs = server_->requests();
    ASSERT_FALSE(reqs.isEmpty());
    // The log may hold requests of earlier tests; the last one is the request made above.
    const QJsonObject r = reqs.last().toObject();
    EXPECT_EQ(r["method"].toString(), "POST");
    EXPECT_EQ(r["path"].toString(), "/app_update.php");
    // Comparing with formBody() is enough here, because the form test pins the exact text that it
    // returns.
    EXPECT_EQ(r["body"].toString().toUtf8(), UpdateQuery::formBody(sampleInputs()));
    std::map<QString, QString> h;
    // HTTP header names ignore case, so they are lowered before the lookup. If a header is
    // repeated, its last value is kept.
    for (const auto& pair : r["headers"].toArray())
        h[pair.toArray().at(0).toString().toLower()] = pair.toArray().at(1).toString();
    EXPECT_EQ(h["content-type"], "application/x-www-form-urlencoded");
    EXPECT_EQ(h["accept-language"], "pt-BR;q=1, en-US;q=0.9, en;q=0.8, de;q=0.7, fr;q=0.6, it;q=0.5");
    EXPECT_EQ(h["user-agent"], "vorlix/1.2 (Linux 6.1.0-13-amd64)");
}

// Sorts replies into four outcomes. A bad status, a content type outside the accepted ones, broken
// JSON, a body that is no object, or a field of the wrong type is a failure for either origin. No
// update is reported only to origin 1. An offer without a package URL is met with silence. A full
// offer asks for the origin's dialog, and a missing, null or empty updateInfo is replaced by the
// default text.
TEST_F(UpdateQueryHttps, ReplyTable)
{
    struct Case
    {
        const char* type;
        const char* body;
        int status;
        int origin;
        // The complete list in order; an empty one means that the reply must be met with silence.
        std::vector<std::string> posted;
        // Set exactly on the rows with a full offer, so it also tells the loop when to check the
        // package URL.
        std::string text;
    } cases[] = {
        {"application/json", R"({"needUpdate":false})", 200, 0, {}, ""},
        {"application/json", R"({"needUpdate":false})", 200, 1, {"noNeedUpdate"}, ""},
        {"text/html; charset=utf-8", R"({"needUpdate":false})", 200, 1, {"noNeedUpdate"}, ""},
        {"text/json", R"({"needUpdate":false})", 200, 1, {"noNeedUpdate"}, ""},
        {"text/javascript", R"({"needUpdate":false})", 200, 1, {"noNeedUpdate"}, ""},
        {"application/json",
         R"({"needUpdate":true,"packageUrl":"https://h/p.sqfs","updateInfo":"Notes"})",
         200,
         0,
         {"app_popUpdateDialog"},
         "Notes"},
        {"application/json",
         R"({"needUpdate":true,"packageUrl":"https://h/p.sqfs","updateFlag":1,"updateInfo":"N"})",
         200,
         1,
         {"popUpdateDialog"},
         "N"},
        {"application/json",
         R"({"needUpdate":true,"packageUrl":"https://h/p.sqfs","updateInfo":null})",
         200,
         1,
         {"popUpdateDialog"},
         "This update improves stability and fixes several problems."},
        {"application/json",
         R"({"needUpdate":true,"packageUrl":"https://h/p.sqfs","updateInfo":""})",
         200,
         0,
         {"app_popUpdateDialog"},
         "This update improves stability and fixes several problems."},
        {"application/json",
         R"({"needUpdate":true,"packageUrl":"https://h/p.sqfs"})",
         200,
         0,
         {"app_popUpdateDialog"},
         "This update improves stability and fixes several problems."},
        {"application/json", R"({"needUpdate":true})", 200, 1, {}, ""},
        {"application/json", R"({"needUpdate":true,"updateFlag":2})", 200, 1, {}, ""},
        {"application/json", R"({"needUpdate":false})", 404, 0, {"update_requestFail"}, ""},
        {"application/json", R"({"needUpdate":false})", 404, 1, {"update_requestFail"}, ""},
        {"text/plain", R"({"needUpdate":false})", 200, 1, {"update_requestFail"}, ""},
        {"application/json", R"({"needUpdate":fal)", 200, 1, {"update_requestFail"}, ""},
        {"application/json", "", 200, 1, {"update_requestFail"}, ""},
        {"application/json", "[]", 200, 1, {"update_requestFail"}, ""},
        {"application/json", "3", 200, 1, {"update_requestFail"}, ""},
        {"application/json", R"({"needUpdate":null})", 200, 0, {"update_requestFail"}, ""},
        {"application/json", R"({"needUpdate":true,"packageUrl":7})", 200, 1, {"update_requestFail"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.body + " origin " + std::to_string(c.origin));
        // A new controller for each row, so updateURL() and bootCheck() cannot carry over from the
        // row before.
        std::unique_ptr<UpdateController> ctl(makeController());
        serve(c.type, c.body, c.status);
        EXPECT_EQ(query(*ctl, c.origin), c.posted);
        if (!c.text.empty()) {
            ASSERT_EQ(texts_.size(), 1u);
            EXPECT_EQ(texts_[0], c.text);
            EXPECT_EQ(ctl->updateURL(), QUrl("https://h/p.sqfs"));
        }
        // bootCheck() tells whether the check got a usable answer: it is false only for the
        // failure rows and true for the silent ones.
        EXPECT_EQ(ctl->bootCheck(), c.posted != std::vector<std::string>{"update_requestFail"});
    }
}

TEST_F(UpdateQueryHttps, UpdateFlagTwoAndFiveInstallAtOnceWithoutDialog)
{
    for (int flag : {2, 5}) {
        for (int origin : {0, 1}) {
            std::unique_ptr<UpdateController> c(makeController());
            // The running test binary is no bundle: the driver starts and refuses at once.
            serve("application/json",
                  QJsonDocument(QJsonObject{{"needUpdate", true},
                                            {"packageUrl", "https://127.0.0.1:1/Vorlix.sqfs"},
                                            {"updateFlag", flag},
                                            {"updateInfo", "x"}})
                      .toJson());
            query(*c, origin);
            EXPECT_TRUE(posted_.empty());
            // The driver shows that the install was started; the empty list above shows that
            // neither a dialog nor a quit was asked for.
            ASSERT_TRUE(c->lastDriver()) << flag;
            EXPECT_EQ(c->updateURL(), QUrl("https://127.0.0.1:1/Vorlix.sqfs"));
        }
    }
}

TEST_F(UpdateQueryHttps, UntrustedOrWrongServersAndNoHostFail)
{
    // One controller serves all the cases, so a failed check must not keep the next one from
    // running.
    std::unique_ptr<UpdateController> c(makeController());
    serve("application/json", R"({"needUpdate":false})");
    // Without the test CA the certificate is unknown.
    UserDefaults::standard().remove("VorlixExtraCACertificates");
    EXPECT_EQ(query(*c, 1), std::vector<std::string>{"update_requestFail"});
    // The CA is put back first, so the next failures come from the certificates themselves and not
    // from a missing CA.
    UserDefaults::standard().setString("VorlixExtraCACertificates", ca_->caPem);

    // The first certificate has the known issuer but names another host; the second names the
    // right address but comes from an unknown issuer. Name and issuer are thus tested apart.
    for (auto [cert, key] :
         {std::pair{ca_->wrongHostPem, ca_->wrongHostKey}, {ca_->strangerPem, ca_->strangerKey}}) {
        TempDir d;
        UpdateServer other(d.path(), cert, key);
        other.setRoutes({{"/app_update.php",
                          QJsonObject{{"type", "application/json"}, {"body", R"({"needUpdate":false})"}}}});
        UserDefaults::standard().setString("VorlixUpdateHost", "127.0.0.1:" + std::to_string(other.port()));
        EXPECT_EQ(query(*c, 1), std::vector<std::string>{"update_requestFail"}) << cert;
        EXPECT_TRUE(other.requests().isEmpty()) << "no request may pass the failed handshake";
    }

    // A closed port.
    QTcpServer probe;
    // Listening and closing again yields a port number that was free a moment ago, so the
    // connection is refused.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int closed = probe.serverPort();
    probe.close();
    UserDefaults::standard().setString("VorlixUpdateHost", "127.0.0.1:" + std::to_string(closed));
    EXPECT_EQ(query(*c, 0), std::vector<std::string>{"update_requestFail"});

    // No host: fails without any request.
    UserDefaults::standard().setString("VorlixUpdateHost", "");
    // VorlixUpdateHost is empty now; the suite's server is still running and would show a request
    // that went to it all the same.
    const int before = server_->requests().size();
    EXPECT_EQ(query(*c, 1), std::vector<std::string>{"update_requestFail"});
    EXPECT_EQ(server_->requests().size(), before);
}

namespace {

// Searches what is on screen, not what exists: a dialog that was closed but not destroyed is
// skipped, so null means that no dialog of this origin is showing.
UpdateDetailDialog* visibleDialog(int origin)
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<UpdateDetailDialog*>(w); d && d->isVisible() && d->fromType() == origin)
            return d;
    return nullptr;
}

} // namespace

// The hooks as the application wires them: the delegate's start-up check and the About window's.
TEST_F(UpdateQueryHttps, WiredIntoTheDelegateAndTheAboutWindow)
{
    AppDelegate::Hooks hooks;
    UpdaterWiring::install(hooks);
    ASSERT_TRUE(hooks.updateQuery && hooks.showStartupUpdateDialog && hooks.startUpdate);
    serve("application/json",
          R"({"needUpdate":true,"packageUrl":"https://127.0.0.1:1/Vorlix.sqfs","updateInfo":"v2"})");

    // Start-up: the delegate hears "app_popUpdateDialog" and asks for the dialog.
    Notification heard;
    // Keeps a copy, because the hook is called with the notification only after the wait below has
    // ended.
    auto t = NotificationCenter::defaultCenter().addObserver("app_popUpdateDialog", nullptr,
                                                             [&](const Notification& n) { heard = n; });
    posted_.clear();
    hooks.updateQuery();
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !posted_.empty(); }, 8000ms));
    EXPECT_EQ(posted_, std::vector<std::string>{"app_popUpdateDialog"});
    // The test plays the delegate's part here: it passes the notification on to the hook, which
    // opens the dialog.
    hooks.showStartupUpdateDialog(heard);
    UpdateDetailDialog* boot = visibleDialog(0);
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->updateDetails()->text(), "v2");
    boot->close();

    // About: the button shows the tips window; the offer closes it and opens the origin-1 dialog.
    auto* about = AboutWindowController::sharedInteractionTipWindow();
    auto* tips = UpdatingTipsWindowController::sharedUpdatingTipsWindow();
    // Without this the start-up notification would still be in the list, and the wait below would
    // end at once.
    posted_.clear();
    about->about_versionUpdateButtonClickAction();
    EXPECT_TRUE(tips->isVisible());
    ASSERT_TRUE(testsupport::runMainLoopUntil([&] { return !posted_.empty(); }, 8000ms));
    EXPECT_EQ(posted_, std::vector<std::string>{"popUpdateDialog"});
    EXPECT_FALSE(tips->isVisible());
    UpdateDetailDialog* fromAbout = visibleDialog(1);
    ASSERT_TRUE(fromAbout);
    EXPECT_EQ(fromAbout->updateDetails()->text(), "v2");
    // Update: this test binary is no bundle, so the install is refused and nothing quits.
    posted_.clear();
    fromAbout->updateBtn()->click();
    // Nothing is expected, so there is no condition to wait for; the loop simply runs long enough
    // for a quit request to show up.
    testsupport::runMainLoopFor(100ms);
    EXPECT_FALSE(visibleDialog(1));
    EXPECT_TRUE(posted_.empty());
}

// The rule the application runs: the delegate's hook, with the start-up hooks' clock.
TEST(UpdaterWiringRule, TheDelegatesStartupDialogKeepsQuietForThreeDays)
{
    AppDelegate::Hooks hooks;
    UpdaterWiring::install(hooks);
    const double t0 = 1.8e9;
    double now = t0;
    // The start-up hooks are shared and outlive this test, while the clock refers to a local
    // variable. The real clock must therefore be put back before the test returns.
    UpdaterWiring::startupHooks()->now = [&] { return now; };
    // Stores the dismissal directly, as if the dialog had been cancelled at t0.
    UserDefaults::standard().setDouble("ReqUpdateTimeRemain", t0);
    const QString text = "v3";
    const Notification offer{"app_popUpdateDialog", &text, {{"text", text}}};
    // 259199 seconds is one short of three days and stays quiet; 259200 is the limit and shows the
    // dialog.
    for (auto [after, shows] : {std::pair{100.0, false}, {259199.0, false}, {259200.0, true}}) {
        now = t0 + after;
        hooks.showStartupUpdateDialog(offer);
        UpdateDetailDialog* d = visibleDialog(0);
        EXPECT_EQ(d != nullptr, shows) << after;
        if (d) {
            EXPECT_EQ(d->updateDetails()->text(), "v3");
            d->close();
        }
    }
    UserDefaults::standard().remove("ReqUpdateTimeRemain");
    UpdaterWiring::startupHooks()->now = [] { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; };
}

TEST_F(UpdateQueryHttps, TheServerAndTheFormValuesStayOutOfTheLog)
{
    TempDir logs;
    Log::start(logs.path());
    std::unique_ptr<UpdateController> c(makeController());
    // The three replies from here take different paths through the controller, each with its own
    // log text: a bad status, a bad content type and a plain "no update".
    serve("application/json", R"({"needUpdate":false})", 404);
    EXPECT_EQ(query(*c, 1), std::vector<std::string>{"update_requestFail"});
    serve("text/plain", "x");
    EXPECT_EQ(query(*c, 1), std::vector<std::string>{"update_requestFail"});
    serve("application/json", R"({"needUpdate":false})");
    EXPECT_EQ(query(*c, 1), std::vector<std::string>{"noNeedUpdate"});
    // An offer: its version and flag are logged, never where the package is or what signs it.
    serve(
        "application/json",
        R"({"needUpdate":true,"updateFlag":1,"version":"2.0","packageUrl":"https://127.0.0.1:1/hidden-package.sqfs","signature":"hidden-signature","updateInfo":"Notes"})");
    EXPECT_EQ(query(*c, 1), std::vector<std::string>{"popUpdateDialog"});
    // Entries still held in memory would be missing from the files read below.
    Log::flush();
    std::string all;
    for (const auto& e : std::filesystem::directory_iterator(logs.path()))
        all += readFile(e.path().string());
    Log::stop();
    // These searches must succeed first: on an empty log, the search for hidden values at the end
    // would pass without proving anything.
    EXPECT_NE(all.find("quen,update request fail,msg-->"), std::string::npos) << all;
    EXPECT_NE(all.find("no need to update..."), std::string::npos) << all;
    // The logged offer ends right after the version, so packageUrl, signature and updateInfo are
    // left out and not just shortened.
    EXPECT_NE(
        all.find(R"(quen,,,,, update post success,,,,{"needUpdate":true,"updateFlag":1,"version":"2.0"})"),
        std::string::npos)
        << all;
    EXPECT_NE(all.find(R"(quen,,,,,,respond string={"needUpdate":true,"updateFlag":1,"version":"2.0"})"),
              std::string::npos)
        << all;
    // The server's address, three values from the form, and the package name and signature from
    // the offer.
    for (const std::string& secret :
         {"127.0.0.1:" + std::to_string(server_->port()), std::string("Qm7TdLx2Vw9KpRb4Hn6YcJe8Gs3FuZa5"),
          std::string("482957306618240573925"), std::string("uyhmmojppwgvdnobvaczs"),
          std::string("hidden-package"), std::string("hidden-signature")})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << "\n" << all;
}
