/*
 * Crash-tests the engine's hide, lock, unlock and reveal operations by running them in a forked
 * child that dies by SIGKILL. The first test installs a step hook so the kill lands at the nth
 * occurrence of a named step. The second kills a busy child after a growing delay. After each kill
 * the parent reopens the engine on the same data folder and checks that every item is either at
 * its path or in the store, and that the list and lock states agree.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>

#include "engine/IShroudwareAx.h"
#include "engine/StepHook.h"
#include "tests/engine/EngineTestSupport.h"

namespace {

using km::test::existsNoFollow;
using km::test::writeFile;

// Which step kills the child, and at which of its occurrences.
const char* killStep = nullptr;
// Counts down on each matching step; it is only set in the child, where the hook is installed.
int killOccurrence = 1;

// Each step whose name equals killStep decrements killOccurrence, and the call that reaches zero
// kills the process. With occurrence 2 the child survives the first match and dies at the second.
void killAtStep(const char* step) {
    if (std::strcmp(step, killStep) == 0 && --killOccurrence == 0) raise(SIGKILL);
}

using Operation = std::function<void(km::IShroudwareAx&, const std::string& work)>;

// One crash scenario: `step` and `occurrence` pick the kill point, and `operation` only labels the
// trace. `listed` and `locked` are the expected state of item b once the engine is reopened.
struct Case {
    const char* step;
    int occurrence;
    const char* operation;
    Operation setUp;  // run to completion first, in the parent
    Operation interrupted;
    // The item "b" afterwards: in the list at all, and locked.
    bool listed;
    bool locked;
};

// Hides each name inside `work` in order and throws on the first refusal. In the child that means
// exit code 3, and in the parent's setUp it fails the test.
void hideAll(km::IShroudwareAx& engine, const std::string& work,
             std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (!engine.HideFile(work + "/" + name)) throw std::runtime_error("cannot hide");
}

const std::vector<Case>& cases() {
    const Operation hideA = [](auto& e, auto& w) { hideAll(e, w, {"a"}); };
    const Operation hideAB = [](auto& e, auto& w) { hideAll(e, w, {"a", "b"}); };
    const Operation hideABC = [](auto& e, auto& w) { hideAll(e, w, {"a", "b", "c"}); };
    const Operation hideABThenUnlockB = [](auto& e, auto& w) {
        hideAll(e, w, {"a", "b"});
        // Index 1 is taken to be b, the second item hidden; lockB and unlockB below rely on the
        // same position.
        e.SetItemState(1, false);
    };
    const Operation hideAllThenDropFolder = [](auto& e, auto& w) {
        // rmdir only succeeds on an empty folder, so its success also confirms that all three
        // items left `work`.
        hideAll(e, w, {"a", "b", "c"});
        // The folder of the items is gone when they come back.
        if (rmdir(w.c_str()) != 0) throw std::runtime_error("cannot remove the folder");
    };
    const Operation hideB = [](auto& e, auto& w) { e.HideFile(w + "/b"); };
    const Operation lockB = [](auto& e, auto&) { e.SetItemState(1, true); };
    const Operation unlockB = [](auto& e, auto&) { e.SetItemState(1, false); };
    const Operation revealB = [](auto& e, auto& w) { e.UnhideFile(w + "/b"); };
    const Operation revealAll = [](auto& e, auto&) { e.UnhideAllFiles(); };
    // Rows expect b's state from before the operation up to intent-recorded or folders-made, and
    // its state after the operation from renamed on. For example, hide:intent-recorded leaves b
    // unlisted, while hide:renamed leaves it listed and locked. In reveal-all over a, b and c,
    // occurrence 2 is taken as b's reveal, so only removed #1, which concerns a, leaves b locked
    // after a removal step.
    static const std::vector<Case> all = {
        {"hide:store-ready", 1, "hide", hideA, hideB, false, false},
        {"hide:intent-recorded", 1, "hide", hideA, hideB, false, false},
        {"hide:renamed", 1, "hide", hideA, hideB, true, true},
        {"hide:committed", 1, "hide", hideA, hideB, true, true},
        {"lock:intent-recorded", 1, "lock", hideABThenUnlockB, lockB, true, false},
        {"lock:renamed", 1, "lock", hideABThenUnlockB, lockB, true, true},
        {"unlock:intent-recorded", 1, "unlock", hideAB, unlockB, true, true},
        {"unlock:renamed", 1, "unlock", hideAB, unlockB, true, false},
        {"unlock:intent-recorded", 1, "unlock", hideAllThenDropFolder, unlockB, true, true},
        {"unlock:folders-made", 1, "unlock", hideAllThenDropFolder, unlockB, true, true},
        {"unlock:renamed", 1, "unlock", hideAllThenDropFolder, unlockB, true, false},
        {"reveal:folders-made", 1, "reveal", hideAllThenDropFolder, revealB, true, true},
        {"reveal:renamed", 1, "reveal", hideAllThenDropFolder, revealB, false, false},
        {"reveal:intent-recorded", 1, "reveal", hideAB, revealB, true, true},
        {"reveal:renamed", 1, "reveal", hideAB, revealB, false, false},
        {"reveal:removed", 1, "reveal", hideAB, revealB, false, false},
        {"reveal:intent-recorded", 2, "reveal-all", hideABC, revealAll, true, true},
        {"reveal:renamed", 2, "reveal-all", hideABC, revealAll, false, false},
        {"reveal:removed", 1, "reveal-all", hideABC, revealAll, true, true},
        {"reveal:removed", 2, "reveal-all", hideABC, revealAll, false, false},
    };
    return all;
}

class EngineCrashTest : public ::testing::Test {
  protected:
    // Each test starts with a new temporary root holding a work folder with a, b and c; the data
    // path is left for the engine to open.
    void SetUp() override { freshFolders(); }

    // Replacing `dir` gives each case its own root, so store and list state from one case cannot
    // carry into the next.
    void freshFolders() {
        dir = std::make_unique<km::test::TempDir>();
        data = dir->path() + "/data";
        work = dir->path() + "/work";
        km::test::makeFolder(work);
        for (const auto& [name, content] : contents) writeFile(work + "/" + name, content);
    }

    // Runs `operation` in a child process that is killed at the chosen step.
    void runKilledAt(const char* step, int occurrence, const Operation& operation) {
        // The child installs the hook in its own memory, opens its own engine on the shared data
        // folder and runs the operation. Only death by SIGKILL passes. Exit code 0 means the kill
        // point was never reached, and 3 means the operation threw.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            killStep = step;
            killOccurrence = occurrence;
            km::engine::setStepHookForTesting(killAtStep);
            try {
                auto engine = km::test::openEngine(data);
                operation(*engine, work);
            } catch (...) {
                // _exit ends the child without running atexit handlers or flushing inherited stdio
                // buffers.
                _exit(3);
            }
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
            << "the child was not killed at " << step << " (status " << status << ")";
    }

    // Collects the full paths of files two levels below data/engine/store: one folder per id, then
    // that folder's entries.
    std::vector<std::string> storeEntries() {
        std::vector<std::string> entries;
        const std::string stores = data + "/engine/store";
        for (const auto& id : km::test::folderEntries(stores))
            for (const auto& name : km::test::folderEntries(stores + "/" + id))
                entries.push_back(stores + "/" + id + "/" + name);
        return entries;
    }

    // After binding (which reconciles), every item is in exactly one place,
    // each store entry belongs to a locked item, and the list says so.
    void expectEveryItemInOnePlace(km::IShroudwareAx& engine) {
        // Store entries are matched to items by content, which works because a, b and c have
        // distinct contents.
        std::map<std::string, std::string> storedContents;  // content -> entry
        for (const auto& entry : storeEntries()) storedContents[km::test::readFile(entry)] = entry;
        const auto paths = km::test::itemPaths(engine);
        int lockedItems = 0;
        for (int i = 0; i < engine.Count(); ++i) {
            bool locked = false;
            ASSERT_TRUE(engine.GetItemState(i, locked));
            lockedItems += locked;
        }
        for (const auto& [name, content] : contents) {
            SCOPED_TRACE(name);
            const std::string path = work + "/" + name;
            const bool atPath = existsNoFollow(path);
            const bool inStore = storedContents.count(content) != 0;
            // Exactly one must hold: both would mean a duplicate, and neither would mean a lost
            // item.
            EXPECT_NE(atPath, inStore)
                << "at its path: " << atPath << ", in the store: " << inStore;
            if (atPath) {
                EXPECT_EQ(km::test::readFile(path), content);
            }
            const auto listed = std::find(paths.begin(), paths.end(), path);
            if (inStore) {
                ASSERT_NE(listed, paths.end()) << "a stored item is missing from the list";
            }
            // For a listed item, locked must coincide with being in the store and unlocked with
            // being at its path.
            if (listed != paths.end()) {
                bool locked = false;
                ASSERT_TRUE(engine.GetItemState(static_cast<int>(listed - paths.begin()), locked));
                EXPECT_EQ(locked, inStore);
            }
        }
        // Each locked item must own one store entry, so more entries than locked items means
        // orphans and fewer means a locked item with nothing stored.
        EXPECT_EQ(static_cast<int>(storedContents.size()), lockedItems) << "orphans in the store";
    }

    bool isListed(km::IShroudwareAx& engine, const std::string& name) {
        const auto paths = km::test::itemPaths(engine);
        return std::find(paths.begin(), paths.end(), work + "/" + name) != paths.end();
    }

    std::unique_ptr<km::test::TempDir> dir;
    std::string data, work;
    const std::map<std::string, std::string> contents = {
        {"a", "alpha bytes"}, {"b", "bravo bytes"}, {"c", "charlie bytes"}};
};

TEST_F(EngineCrashTest, KillAtEveryStepLosesNothing) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(std::string(c.operation) + " killed at " + c.step + " #" +
                     std::to_string(c.occurrence));
        // The setUp engine lives in its own scope, so it is destroyed before the child opens the
        // same data.
        freshFolders();
        {
            auto engine = km::test::openEngine(data);
            c.setUp(*engine, work);
        }
        runKilledAt(c.step, c.occurrence, c.interrupted);
        auto engine = km::test::openEngine(data);
        expectEveryItemInOnePlace(*engine);
        ASSERT_EQ(isListed(*engine, "b"), c.listed);
        if (c.listed) {
            const auto paths = km::test::itemPaths(*engine);
            // b is known to be listed here, so the found position is a valid index.
            const int index = static_cast<int>(std::find(paths.begin(), paths.end(), work + "/b") -
                                               paths.begin());
            bool locked = false;
            ASSERT_TRUE(engine->GetItemState(index, locked));
            EXPECT_EQ(locked, c.locked);
        }
        // Whatever was interrupted, the list is usable and reveals everything.
        EXPECT_TRUE(engine->UnhideAllFiles());
        for (const auto& [name, content] : contents)
            EXPECT_EQ(km::test::readFile(work + "/" + name), content) << name;
        // An empty store after revealing all shows the kill left no entry behind.
        EXPECT_TRUE(storeEntries().empty());
    }
}

// Unlike the step-hook test, this test does not choose the kill point; timing spreads the kills
// across the child's work.
TEST_F(EngineCrashTest, KillAtAnyMomentOfBusyUseLosesNothing) {
    {
        auto engine = km::test::openEngine(data);
        // The data and work folders carry over between rounds, so each round starts from whatever
        // the previous kill left.
        hideAll(*engine, work, {"a", "b", "c"});
    }
    // A child that locks, unlocks, removes and adds items without pause is
    // killed after a growing delay, so the kill lands at ever other points,
    // SQLite's own writes included.
    for (int round = 0; round < 25; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int bound[2];
        // The pipe tells the parent the child has opened its engine, so the delay is measured from
        // a bound engine rather than from fork.
        ASSERT_EQ(pipe(bound), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                auto engine = km::test::openEngine(data);
                // The byte is written only after openEngine returns, and exit code 4 marks a
                // failed write.
                if (write(bound[1], "b", 1) != 1) _exit(4);
                // The loop has no exit, and names cycle a, b, c. When n % 7 is 3, the child
                // reveals the name, or hides it if the reveal fails. Other steps toggle the lock
                // of item n % Count, and when that index has no state (an empty list at index 0)
                // the name is hidden instead.
                for (unsigned n = 0;; ++n) {
                    const std::string name = std::string(1, static_cast<char>('a' + n % 3));
                    const int index =
                        engine->Count() > 0 ? static_cast<int>(n % engine->Count()) : 0;
                    bool locked = false;
                    if (n % 7 == 3) {
                        if (!engine->UnhideFile(work + "/" + name))
                            engine->HideFile(work + "/" + name);
                    } else if (engine->GetItemState(index, locked)) {
                        engine->SetItemState(index, !locked);
                    } else {
                        engine->HideFile(work + "/" + name);
                    }
                }
            } catch (...) {
                _exit(3);
            }
        }
        char signal = 0;
        const bool childBound = read(bound[0], &signal, 1) == 1;
        close(bound[0]);
        close(bound[1]);
        // The delay grows by 97 microseconds a round: 100000 ns in round 0, and 100000 + 24 *
        // 97000 = 2428000 ns, about 2.4 ms, in round 24.
        const timespec delay{0, 100000L + round * 97000L};
        nanosleep(&delay, nullptr);
        // The child is killed and reaped before any assertion can return from the test, so it is
        // never left running.
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(childBound);
        // Because its loop has no exit, a child that ended by itself must have thrown (3) or
        // failed to signal (4).
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child stopped by itself: " << status;
        auto engine = km::test::openEngine(data);
        expectEveryItemInOnePlace(*engine);
        // Stops at the first failing round, so later rounds do not pile more failures onto an
        // already broken state.
        if (HasFatalFailure() || HasNonfatalFailure()) break;
    }
}

}  // namespace
