/*
 * Starts real programs through the Shell functions and checks their output, exit status, time-outs
 * and the state a child begins with. Some calls take a command line that a shell interprets,
 * others an argument vector that is passed on as it is. run feeds the input, collects the output
 * and waits for the end. spawn hands back a pid and, on request, the write end of an input pipe;
 * the caller closes that pipe and reaps the child unless it was detached.
 */
#include "Platform/Shell.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cctype>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Splits the text at newlines into a set, so order and repeats do not count: "0\n2\n1\n" gives
// {"0", "1", "2"}.
std::set<std::string> lines(const std::string& text)
{
    std::set<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.insert(l);
    return out;
}

} // namespace

TEST(Shell, RunScriptGivesJoinedOutputOrNothingOnFailure)
{
    struct Case
    {
        const char* command;
        std::optional<std::string> expected;
    };
    // A command that succeeds without printing gives an empty string, while a failure gives
    // nullopt. Output printed before a failing exit is dropped, as "echo partial; exit 1" shows.
    const Case cases[] = {
        {"echo hello", std::string("hello\n")}, {"echo out; echo err 1>&2", std::string("out\nerr\n")},
        {"printf ''", std::string()},           {"exit 3", std::nullopt},
        {"echo partial; exit 1", std::nullopt}, {"/nonexistent/tool", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(Shell::runScript(c.command), c.expected);
    }
}

TEST(Shell, RunScriptWorksInTheHomeFolder)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    const auto pwd = Shell::runScript("pwd -P");
    // HOME is put back before the assertion, because a failing ASSERT leaves the test and later
    // tests would see a deleted folder.
    qputenv("HOME", saved);
    ASSERT_TRUE(pwd.has_value());
    // Both sides have symlinks resolved, by -P and by canonicalPath, so a linked temporary folder
    // still compares equal.
    EXPECT_EQ(*pwd, QDir(home.path()).canonicalPath().toStdString() + "\n");
}

TEST(Shell, ExecuteCommandReadsStandardOutputOnly)
{
    EXPECT_EQ(Shell::executeCommand("echo out; echo err 1>&2"), "out\n");
    // Here a failure gives an empty string, not nullopt as with runScript, so it looks the same as
    // a command that printed nothing.
    EXPECT_EQ(Shell::executeCommand("exit 4"), "");
    // Lines longer than the read buffer come back whole.
    EXPECT_EQ(Shell::executeCommand("head -c 5000 /dev/zero | tr '\\0' 'x'; echo"),
              std::string(5000, 'x') + "\n");
}

TEST(Shell, ArgvFormPassesArgumentsUninterpreted)
{
    // A shell would split the space, run the part after the semicolon, substitute $(id), strip the
    // quotes and expand the star. printf reuses its format for the five arguments, so each one
    // shows up in its own brackets.
    const std::vector<std::string> argv = {"/usr/bin/printf", "[%s]", "a b", "c;touch /tmp/vorlix-x",
                                           "$(id)",           "'q'",  "*"};
    const Shell::Result r = Shell::run(argv);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0);
    EXPECT_EQ(r.output, "[a b][c;touch /tmp/vorlix-x][$(id)]['q'][*]");
}

TEST(Shell, ArgvFormStatusesAndRefusals)
{
    // Without options, standard error is merged into the output, and a non-zero exit keeps that
    // output, unlike runScript.
    Shell::Result r = Shell::run({"/bin/sh", "-c", "echo out; echo err 1>&2; exit 7"});
    EXPECT_EQ(r.exitStatus, 7);
    EXPECT_EQ(r.output, "out\nerr\n");

    Shell::Options quiet;
    quiet.mergeStderr = false;
    r = Shell::run({"/bin/sh", "-c", "echo out; echo err 1>&2"}, quiet);
    EXPECT_EQ(r.output, "out\n");

    r = Shell::run({"printf", "x"}); // no search path: absolute paths only
    EXPECT_FALSE(r.started);
    EXPECT_EQ(r.exitStatus, -1);
    r = Shell::run({"/nonexistent/program"});
    EXPECT_FALSE(r.started);
    // An empty vector names no program, so the call has to report that nothing was started.
    r = Shell::run({});
    EXPECT_FALSE(r.started);

    QTemporaryDir dir;
    Shell::Options inDir;
    inDir.workingDirectory = dir.path().toStdString();
    r = Shell::run({"/bin/pwd", "-P"}, inDir);
    EXPECT_EQ(r.output, QDir(dir.path()).canonicalPath().toStdString() + "\n");
}

TEST(Shell, ChildInheritsNoDescriptorsAboveTwoAndHasDefaultSigpipe)
{
    // Descriptors without close-on-exec, as a careless library would leave them.
    const int file = ::open("/dev/null", O_RDONLY);
    const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
    // The child may have 0 to 2 open, so the check below means something only if both descriptors
    // lie above those.
    ASSERT_GE(file, 3);
    ASSERT_GE(sock, 3);
    // The shell's own descriptors, listed by a child of it (whose listing descriptor is its own).
    const Shell::Result r = Shell::run({"/bin/sh", "-c", "/bin/ls /proc/$$/fd; true"});
    ::close(file);
    ::close(sock);
    // The trailing true matters: without it a shell may replace itself with ls, and $$ would then
    // name ls, whose own listing descriptor would join the result.
    EXPECT_EQ(lines(r.output), (std::set<std::string>{"0", "1", "2"})) << r.output;

    // We ignore SIGPIPE ourselves; the programs we start must not inherit that.
    const Shell::Result status = Shell::run({"/bin/grep", "^SigIgn", "/proc/self/status"});
    ASSERT_EQ(status.exitStatus, 0);
    // SigIgn is a hexadecimal mask in which bit n-1 stands for signal n. SIGPIPE is 13 on Linux,
    // so the bit tested below is 0x1000. stoull skips the blank after the colon.
    const unsigned long long ignored =
        std::stoull(status.output.substr(status.output.find(':') + 1), nullptr, 16);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0u) << status.output;
}

TEST(Shell, StandardInputReachesTheProgramAndOneThatNeverReadsDoesNotHurtUs)
{
    Shell::Options options;
    options.standardInput = std::string(1 << 20, 'v') + "end";
    Shell::Result r = Shell::run({"/bin/cat"}, options);
    EXPECT_EQ(r.exitStatus, 0);
    // 1048576 bytes plus the three of "end" make 1048579, so a lost tail would show.
    EXPECT_EQ(r.output.size(), (1u << 20) + 3);

    // Far more than a pipe holds, to programs that never read it.
    options.standardInput = std::string(4 << 20, 'x');
    // This program exits at once, so our write can meet a pipe without a reader. With SIGPIPE at
    // its default action that would end the test process.
    r = Shell::run({"/bin/true"}, options);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitStatus, 0);
    // sleep keeps the read end open without reading, so the pipe fills up and the remaining input
    // has to be given up when the program ends.
    r = Shell::run({"/bin/sleep", "0.2"}, options);
    EXPECT_EQ(r.exitStatus, 0);
    // The child closes its input but lives on, so a failed write must not stop the reading of its
    // output.
    r = Shell::run({"/bin/sh", "-c", "exec 0<&-; echo closed"}, options);
    EXPECT_EQ(r.output, "closed\n");
}

// A program that writes a lot before it reads a lot: writing all the input first, then reading,
// would leave both sides waiting on a full pipe. The time-out only guards the test against that.
TEST(Shell, AChattyChildThatTalksBeforeItReadsDoesNotDeadlock)
{
    Shell::Options options;
    options.standardInput = std::string(4 << 20, 'i');
    options.timeoutMs = 120000;
    // The child first writes 4194304 zero bytes, and only then does cat read the 4 MiB of input
    // and copy it out.
    const Shell::Result r = Shell::run({"/bin/sh", "-c", "head -c 4194304 /dev/zero; cat"}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 0);
    ASSERT_EQ(r.output.size(), size_t(8) << 20);
    // The first byte that is not zero sits exactly at 4 MiB, and the next check finds nothing but
    // 'i' after it, so neither half lost bytes or got mixed.
    EXPECT_EQ(r.output.find_first_not_of('\0'), size_t(4) << 20);
    EXPECT_EQ(r.output.substr(4 << 20).find_first_not_of('i'), std::string::npos);
}

TEST(Shell, SpawnHandsOverTheInputPipeAndKeepsOurDescriptorsAndSignalsOut)
{
    QTemporaryDir dir;
    // spawn returns no output, so the script redirects itself to this file, which it receives as
    // $0.
    const std::string out = dir.filePath("out").toStdString();
    const int leaked = ::open("/dev/null", O_RDONLY); // no close-on-exec
    Shell::SpawnOptions options;
    options.pipeStandardInput = true;
    // Waits for its input to end, then says what it had open and which signals it ignores.
    const Shell::Child child = Shell::spawn(
        {"/bin/sh", "-c",
         "exec > \"$0\"; read line; echo \"$line\"; ls /proc/$$/fd; grep ^SigIgn /proc/$$/status", out},
        options);
    ::close(leaked);
    ASSERT_GT(child.pid, 0);
    ASSERT_GE(child.standardInput, 0);
    // Without close-on-exec, another child started meanwhile would hold a copy of this write end,
    // and the reader would not see its input end.
    EXPECT_EQ(::fcntl(child.standardInput, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(::write(child.standardInput, "hello\n", 6), 6);
    ::close(child.standardInput);
    int status = 0;
    // A child that is not detached is ours to reap. Waiting also means the script has finished
    // writing the file before it is read.
    ASSERT_EQ(::waitpid(child.pid, &status, 0), child.pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    QFile f(QString::fromStdString(out));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::string text = f.readAll().toStdString();
    std::set<std::string> got = lines(text);
    EXPECT_TRUE(got.count("hello")) << text;
    // Lines that begin with a digit come from the descriptor listing; "hello" and the SigIgn line
    // begin with letters.
    for (const auto& l : got)
        if (!l.empty() && std::isdigit(static_cast<unsigned char>(l[0]))) {
            EXPECT_TRUE(l == "0" || l == "1" || l == "2") << "descriptor " << l << "\n" << text;
        }
    const auto ign = text.substr(text.find("SigIgn:") + 7);
    EXPECT_EQ(std::stoull(ign, nullptr, 16) & (1ULL << (SIGPIPE - 1)), 0u) << text;

    // Detached: a session of its own, reaped without us.
    Shell::SpawnOptions detached;
    detached.detached = true;
    const Shell::Child d = Shell::spawn({"/bin/sh", "-c", "ps -o sid= -p $$ > \"$0\"", out}, detached);
    ASSERT_GT(d.pid, 0);
    EXPECT_EQ(d.standardInput, -1);
    // Signal 0 sends nothing and only tells whether the pid exists, which is still true of a
    // zombie. 500 rounds of 10 ms allow about five seconds.
    for (int i = 0; i < 500 && ::kill(d.pid, 0) == 0; ++i)
        ::usleep(10000);
    EXPECT_NE(::kill(d.pid, 0), 0) << "reaped in the background, no zombie left";
    QFile s(QString::fromStdString(out));
    ASSERT_TRUE(s.open(QIODevice::ReadOnly));
    // A session leader has its own pid as session id, so equality shows that the child leads a new
    // session.
    EXPECT_EQ(s.readAll().trimmed().toStdString(), std::to_string(d.pid));

    EXPECT_EQ(Shell::spawn({"relative/path"}).pid, -1);
    EXPECT_EQ(Shell::spawn({"/nonexistent/program"}).startError, ENOENT);
}

TEST(Shell, TimeOutKillsTheProgramAndWhatItStarted)
{
    Shell::Options options;
    options.timeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    // The background sleep holds the output pipe too. If only the shell were killed, the pipe
    // would stay open for 30 seconds and break the 20-second bound below.
    Shell::Result r = Shell::run({"/bin/sh", "-c", "sleep 30 & sleep 30; echo never"}, options);
    EXPECT_TRUE(r.timedOut);
    // A death by signal is reported the way shells do it, as 128 plus the number: 128 + 9 = 137.
    EXPECT_EQ(r.exitStatus, 128 + SIGKILL);
    EXPECT_EQ(r.output, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));

    // A program that closes its output but keeps running is still bounded.
    r = Shell::run({"/bin/sh", "-c", "exec >/dev/null 2>&1; sleep 30"}, options);
    // The output ends at once here, so the limit must also cover the wait for the exit, not just
    // the reading.
    EXPECT_TRUE(r.timedOut);

    options.timeoutMs = 10000;
    r = Shell::run({"/bin/echo", "quick"}, options);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.output, "quick\n");
}
