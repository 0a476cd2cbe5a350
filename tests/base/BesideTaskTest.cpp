/*
 * Checks that a CBesideTask hands back its work's result or failure, and that none of it is lost
 * or left running when the caller leaves early. The TEST_P cases run once with the work on a
 * thread and once in turn, since a caller that joins must see no difference. In turn, the work
 * waits for Join and is dropped without it; on a thread, leaving scope calls the stop function and
 * waits for the work to end. RunSideBySide is held to the same rule for two pieces of work at
 * once.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "base/BesideTask.h"
#include "base/EngineException.h"
#include "support/EngineFailure.h"

namespace {

using EStart = CBesideTask::EStart;

class BesideTask : public testing::TestWithParam<EStart> {};

INSTANTIATE_TEST_SUITE_P(BothWays, BesideTask, testing::Values(EStart::Beside, EStart::InTurn),
                         [](const testing::TestParamInfo<EStart>& test) {
                             // gtest accepts only letters, digits and underscores in these names,
                             // and they must differ from each other.
                             return test.param == EStart::Beside ? std::string("OnAThread")
                                                                 : std::string("InTurn");
                         });

}  // namespace

TEST_P(BesideTask, JoinHandsBackTheWorkDone) {
    int nResult = 0;
    // A plain int will do even with a thread: it is read only after Join, by when the work must
    // have ended.
    CBesideTask task([&nResult] { nResult = 42; }, {}, GetParam());
    task.Join();
    EXPECT_EQ(nResult, 42);
}

TEST_P(BesideTask, JoinRethrowsTheWorksFailureOnce) {
    CBesideTask task([] { throw CEngineException("Could not build the record!"); }, {}, GetParam());
    EXPECT_EQ(FailureText([&] { task.Join(); }), "Could not build the record!");
    // The first Join has handed the failure over, so a second finds nothing left to throw.
    EXPECT_EQ(FailureText([&] { task.Join(); }), "(no failure)");
}

TEST_P(BesideTask, AFailureOtherThanTheEnginesCrossesToo) {
    CBesideTask task([] { throw std::out_of_range("no such sample"); }, {}, GetParam());
    EXPECT_THROW(task.Join(), std::out_of_range);
}

// Work that waits for more is told to stop and joined when the caller leaves
// on a failure of its own; a work left waiting would hang the test.
TEST(BesideTask, LeavingWithoutJoinStopsAndJoinsTheWork) {
    std::atomic<bool> bStop{false};
    std::atomic<bool> bFinished{false};
    try {
        // The task lives inside the try block, so unwinding destroys it before the handler runs;
        // bFinished is true there only if the destructor waited.
        CBesideTask task(
            [&] {
                while (!bStop.load()) std::this_thread::yield();
                bFinished = true;
                // Nobody joins, so this failure must be swallowed: leaving a destructor during
                // unwinding, it would end the process.
                throw std::runtime_error("dropped: the caller is leaving on its own failure");
            },
            [&] { bStop = true; });
        throw CEngineException("Read error!");
    } catch (const CEngineException& e) {
        EXPECT_STREQ(e.GetText(), "Read error!");
    }
    EXPECT_TRUE(bFinished.load());
}

TEST(BesideTask, WorkWithoutAThreadIsDroppedWhenNobodyJoins) {
    bool bRan = false;
    {
        // The inner scope destroys the task before bRan is looked at.
        CBesideTask task([&bRan] { bRan = true; }, {}, EStart::InTurn);
    }
    EXPECT_FALSE(bRan);
}

TEST(BesideTask, InTurnRunsTheWorkOnTheCallersThread) {
    std::thread::id worker;
    CBesideTask task([&worker] { worker = std::this_thread::get_id(); }, {}, EStart::InTurn);
    EXPECT_FALSE(task.IsBeside());
    task.Join();
    EXPECT_EQ(worker, std::this_thread::get_id());
}

// first's failure wins, as when the two ran one after the other; either
// failure comes back instead of ending the process.
TEST(RunSideBySide, EachSidesFailureComesBack) {
    struct SCase {
        bool bFirstThrows;
        bool bSecondThrows;
        std::string strExpected;
    };
    const SCase cases[] = {
        {false, false, "(no failure)"},
        {true, false, "first"},
        {false, true, "second"},
        {true, true, "first"},
    };
    for (const SCase& c : cases) {
        // Atomic, as the two sides may count at the same time.
        std::atomic<int> nRan{0};
        const std::string strText = FailureText([&] {
            RunSideBySide(
                [&] {
                    ++nRan;
                    if (c.bFirstThrows) throw CEngineException("first");
                },
                [&] {
                    ++nRan;
                    if (c.bSecondThrows) throw CEngineException("second");
                });
        });
        EXPECT_EQ(strText, c.strExpected) << c.bFirstThrows << c.bSecondThrows;
        // Holds in the rows where first throws as well: its failure must not skip the second side.
        EXPECT_EQ(nRan.load(), 2) << "both sides ran before the call returned";
    }
}
