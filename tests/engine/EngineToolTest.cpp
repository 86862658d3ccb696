/*
 * Runs the engine's command-line tool as a separate process and checks its exit codes, its output
 * and its effects on files. The fixture gives each test a fresh data folder, and tool() puts the
 * tool path and --data in front of the arguments. runProgram forks, sends the child's stdout and
 * stderr to files and reads them back after waitpid. Failures must exit with 1 and give a
 * single-line reason on stderr.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "engine/IShroudwareAx.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using km::test::existsNoFollow;
using km::test::readFile;
using km::test::writeFile;

struct Outcome {
    // Stays -1 when the child did not exit normally.
    int exitCode = -1;
    std::string out, err;
};

class EngineToolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        data = dir.path() + "/data";
        work = dir.path() + "/work";
        km::test::makeFolder(work);
    }

    // Runs the real tool with the test's data folder, from `cwd`.
    Outcome tool(std::vector<std::string> args, const std::string& cwd = "/") {
        // The arguments are taken by value so the program path and --data can be put in front of
        // them; KM_ENGINE_TOOL becomes argv[0], the path execv runs.
        args.insert(args.begin(), {KM_ENGINE_TOOL, "--data", data});
        return runProgram(args, cwd);
    }

    Outcome runProgram(const std::vector<std::string>& args, const std::string& cwd) {
        const std::string outFile = dir.path() + "/stdout", errFile = dir.path() + "/stderr";
        const pid_t child = fork();
        if (child == 0) {
            // In the child, output goes to two files truncated on each run, so one run never sees
            // an earlier run's text.
            const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
                chdir(cwd.c_str()) != 0)
                _exit(127);
            std::vector<char*> argv;
            // execv takes non-const pointers; the strings in args stay alive until exec replaces
            // the process.
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        Outcome outcome;
        // A child killed by a signal counts as -1, which no expectation accepts.
        outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        outcome.out = readFile(outFile);
        outcome.err = readFile(errFile);
        return outcome;
    }

    void expectFailure(const Outcome& o, const std::string& reasonPart) {
        EXPECT_EQ(o.exitCode, 1);
        EXPECT_NE(o.err.find(reasonPart), std::string::npos) << o.err;
        ASSERT_FALSE(o.err.empty());
        // The only newline must be the last character, so the reason is exactly one line.
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "not one line: " << o.err;
    }

    km::test::TempDir dir;
    std::string data, work;
};

TEST_F(EngineToolTest, LockListUnlockAndRevealAll) {
    writeFile(work + "/one", "1");
    writeFile(work + "/two", "2");
    // Several paths lock in one call; list prints the state, a tab and the path for each item, in
    // list order.
    Outcome o = tool({"lock", work + "/one", work + "/two"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_FALSE(existsNoFollow(work + "/one"));
    EXPECT_FALSE(existsNoFollow(work + "/two"));

    o = tool({"unlock", work + "/two"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(readFile(work + "/two"), "2");
    o = tool({"list"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, "locked\t" + work + "/one\nunlocked\t" + work + "/two\n");

    o = tool({"lock", work + "/two"});  // a listed item is locked again in place
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(tool({"list"}).out, "locked\t" + work + "/one\nlocked\t" + work + "/two\n");

    o = tool({"reveal-all"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(readFile(work + "/one"), "1");
    EXPECT_EQ(readFile(work + "/two"), "2");
    EXPECT_EQ(tool({"list"}).out, "");
}

TEST_F(EngineToolTest, RelativePathsAreTakenFromTheCurrentFolder) {
    writeFile(work + "/here.txt", "h");
    // Run from the work folder, the relative name is listed as a full path.
    Outcome o = tool({"lock", "here.txt"}, work);
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_FALSE(existsNoFollow(work + "/here.txt"));
    EXPECT_EQ(tool({"list"}).out, "locked\t" + work + "/here.txt\n");
}

TEST_F(EngineToolTest, FailuresExitWithOneLineReason) {
    writeFile(work + "/taken", "first");
    ASSERT_EQ(tool({"lock", work + "/taken"}).exitCode, 0);
    writeFile(work + "/taken", "second");
    // All cases share one data folder in which taken is locked while a newcomer stands at its
    // path, so both unlocking it and reveal-all fail.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"lock", work + "/missing"}, "does not exist"},
        {{"unlock", work + "/never"}, "is not in the list"},
        {{"unlock", work + "/taken"}, "a file now stands at that path"},
        {{"reveal-all"}, "some items stay locked"},
        {{"frobnicate"}, "unknown command frobnicate"},
        {{"lock"}, "lock needs a path"},
        {{"list", "extra"}, "list takes no path"},
        {{"--app"}, "--app needs a value"},
        {{"--app", "../x", "list"}, "is not valid"},
        {{}, "no command given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        expectFailure(tool(c.args), c.reason);
    }
    // None of the failures changed the newcomer or the list.
    EXPECT_EQ(readFile(work + "/taken"), "second");
    EXPECT_EQ(tool({"list"}).out, "locked\t" + work + "/taken\n");
}

TEST_F(EngineToolTest, SeparateListPerApplicationId) {
    writeFile(work + "/a", "a");
    ASSERT_EQ(tool({"--app", "other", "lock", work + "/a"}).exitCode, 0);
    EXPECT_EQ(tool({"list"}).out, "");
    EXPECT_EQ(tool({"--app", "other", "list"}).out, "locked\t" + work + "/a\n");
}

TEST_F(EngineToolTest, RefusesAListInUseByTheProgram) {
    // An engine bound in this test process holds the list, so the tool must refuse it.
    auto engine = km::test::openEngine(data);
    expectFailure(tool({"list"}), "in use by another running program");
}

// check counts the items and the locked ones, reports as missing each unlocked item whose path is
// gone, and fails when a file in a store belongs to no item.
TEST_F(EngineToolTest, CheckReportsOrphansAndMissingItems) {
    writeFile(work + "/kept", "k");
    writeFile(work + "/gone", "g");
    ASSERT_EQ(tool({"lock", work + "/kept", work + "/gone"}).exitCode, 0);
    ASSERT_EQ(tool({"unlock", work + "/gone"}).exitCode, 0);
    ASSERT_EQ(unlink((work + "/gone").c_str()), 0);
    Outcome o = tool({"check"});
    EXPECT_EQ(o.exitCode, 0) << o.err;
    EXPECT_EQ(o.out, "2 items, 1 locked\nmissing\t" + work + "/gone\n");

    const std::string stores = data + "/engine/store";
    const std::string stray = stores + "/" + km::test::folderEntries(stores).at(0) + "/stray";
    writeFile(stray, "?");
    o = tool({"check"});
    // The failure reason goes to stderr, while each orphan is named on stdout.
    expectFailure(o, "1 store entries belong to no item");
    EXPECT_NE(o.out.find("orphan\t" + stray + "\n"), std::string::npos) << o.out;
}

TEST_F(EngineToolTest, HelpShowsTheCommands) {
    const Outcome o = tool({"--help"});
    EXPECT_EQ(o.exitCode, 0);
    for (const char* command :
         {"list", "lock PATH", "unlock PATH", "reveal-all", "check", "--data", "--app"})
        EXPECT_NE(o.out.find(command), std::string::npos) << command;
}

}  // namespace
