// The roads back after a crash, followed with the guide's own code. Each state is the one
// a kill -9 leaves: a forked child makes the call through the module, in this binary's
// embedded interpreter, and is killed at a crash point of the commit, lifecycle or claim
// path; the parent then settles the state as docs/guide.md says and goes on. A road back
// that is itself cut short takes a second kill. A fleet of children shares one session,
// some of them killed while the others go on. A call that fails instead, one of its system
// calls made to fail, is followed in this process. The roads and their checks are written in
// Python, in tests/crash_roads.py.
#include <Python.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "pipeline_test_support.hpp"
#include "platform/fault_points.hpp"
#include "python/module.hpp"

namespace {

namespace fault = ozra::platform::fault;

// Runs `code` with `globals`; false, with the traceback printed, when it raised.
bool run_python(PyObject* globals, const char* code) {
    PyObject* ran = PyRun_String(code, Py_file_input, globals, globals);
    if (ran == nullptr) {
        PyErr_Print();
        return false;
    }
    Py_DECREF(ran);
    return true;
}

void set_text(PyObject* globals, const char* name, const std::string& value) {
    PyObject* text = PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
    PyDict_SetItemString(globals, name, text);
    Py_XDECREF(text);
}

// A namespace where `made` (Python code) has run with `name` and `folder` set, the module and
// the package `ozra` importable as a host imports them, and `crash_roads` imported; by
// default it makes `road`, the road `name` on a project in `folder`.
PyObject* road_namespace(const std::string& name, const std::string& folder,
                         const char* made = "road = crash_roads.ROADS[name](folder)\n") {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
    PyObject* core = ozra::py::init_module();
    if (core == nullptr) {
        PyErr_Print();
        return nullptr;
    }
    PyObject* globals = PyDict_New();
    PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins());
    PyDict_SetItemString(globals, "core", core);
    Py_DECREF(core);
    set_text(globals, "source", OZRA_SOURCE_DIR);
    set_text(globals, "name", name);
    set_text(globals, "folder", folder);
    const bool imported = run_python(globals,
                                     "import sys\n"
                                     "for path in (source + '/python', source + '/tests'):\n"
                                     "    if path not in sys.path:\n"
                                     "        sys.path.insert(0, path)\n"
                                     "sys.modules['ozra._core'] = core\n"
                                     "import crash_roads\n");
    if (!imported || !run_python(globals, made)) {
        Py_DECREF(globals);
        return nullptr;
    }
    return globals;
}

struct CrashRoad {
    const char* name;  // a road of crash_roads.ROADS
    const char* point;
    int occurrence;
    const char* point_again = nullptr;  // the second kill of a road back cut short, in road.crash_again()
    int occurrence_again = 1;
};

void PrintTo(const CrashRoad& road, std::ostream* out) {
    *out << road.name << " at " << road.point;
    if (road.point_again != nullptr) *out << ", then at " << road.point_again;
}

bool killed(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

class CrashRoads : public ::testing::TestWithParam<CrashRoad> {};

TEST_P(CrashRoads, TheGuidesCodeSettlesWhatTheKillLeft) {
    pipeline_test::MemoryScratchDir dir;
    PyObject* globals = road_namespace(GetParam().name, dir.path());
    ASSERT_NE(globals, nullptr);
    ASSERT_TRUE(run_python(globals, "road.prepare()"));
    const int status = pipeline_test::run_child([&] {
        fault::arm_crash(GetParam().point, GetParam().occurrence);
        return run_python(globals, "road.crash()") ? 0 : 1;
    });
    ASSERT_TRUE(killed(status)) << "the crash point was not reached";
    ASSERT_TRUE(run_python(globals, "road.settle()"));
    if (GetParam().point_again != nullptr) {
        const int again = pipeline_test::run_child([&] {
            fault::arm_crash(GetParam().point_again, GetParam().occurrence_again);
            return run_python(globals, "road.crash_again()") ? 0 : 1;
        });
        ASSERT_TRUE(killed(again)) << "the second crash point was not reached";
        EXPECT_TRUE(run_python(globals, "road.settle_again()"));
    }
    Py_DECREF(globals);
}

INSTANTIATE_TEST_SUITE_P(
    Roads, CrashRoads,
    ::testing::Values(CrashRoad{"first_process", "chain-file-created", 1},
                      CrashRoad{"first_process", "audit-synced", 1},
                      CrashRoad{"first_process", "cursor-temp-written", 1},
                      CrashRoad{"first_process", "cursor-renamed", 1},
                      CrashRoad{"first_process", "cursor-staged", 1},
                      CrashRoad{"first_process", "chain-line-written", 1},
                      CrashRoad{"first_process", "chain-line-synced", 1},
                      CrashRoad{"first_process", "cursor-temp-written", 2},
                      CrashRoad{"first_process", "cursor-renamed", 2},
                      CrashRoad{"first_process", "cursor-cleared", 1},
                      CrashRoad{"first_process_suspended", "chain-file-created", 1},
                      CrashRoad{"first_suspend_unwritten", "chain-file-created", 1},
                      CrashRoad{"first_process_staged", "cursor-staged", 1},
                      CrashRoad{"process_before_the_chain", "audit-synced", 1},
                      CrashRoad{"process_chained_unanswered", "chain-line-written", 1},
                      CrashRoad{"process_chained_unanswered", "chain-line-synced", 1},
                      CrashRoad{"process_chained_unanswered", "cursor-cleared", 1},
                      CrashRoad{"first_suspend_staged", "cursor-staged", 1},
                      CrashRoad{"suspend_token_lost", "chain-line-written", 1},
                      CrashRoad{"suspend_token_lost", "cursor-cleared", 1},
                      CrashRoad{"park_killed_step_again", "chain-line-written", 1},
                      CrashRoad{"park_killed_step_again", "cursor-cleared", 1},
                      CrashRoad{"resume_uncertain", "claim-created", 1},
                      CrashRoad{"resume_uncertain", "claim-synced", 1},
                      CrashRoad{"resume_uncertain", "cursor-renamed", 1},
                      CrashRoad{"resume_uncertain", "cursor-staged", 1},
                      // The kill's state stands for a backup taken there, put back after the fire.
                      CrashRoad{"restored_mid_fire", "claim-synced", 1},
                      CrashRoad{"restored_mid_fire", "cursor-staged", 1},
                      // The second kill is resume_once's own second ask, once the module claimed again.
                      CrashRoad{"restored_mid_fire_claimed_again", "claim-synced", 1, "claim-synced", 1},
                      CrashRoad{"fire_lost", "chain-line-written", 1},
                      CrashRoad{"fire_lost", "cursor-cleared", 1},
                      CrashRoad{"shared_session", "audit-synced", 1},
                      CrashRoad{"shared_session", "cursor-staged", 1},
                      CrashRoad{"shared_session", "chain-line-written", 1},
                      CrashRoad{"shared_session", "cursor-cleared", 1},
                      CrashRoad{"shared_session_committed", "audit-synced", 1},
                      CrashRoad{"shared_session_committed", "cursor-staged", 1},
                      CrashRoad{"shared_session_committed", "chain-line-written", 1},
                      CrashRoad{"shared_session_committed", "cursor-cleared", 1},
                      CrashRoad{"decision_cut_short", "cursor-staged", 1},
                      CrashRoad{"decision_cut_short", "chain-line-written", 1},
                      CrashRoad{"decision_cut_short", "cursor-cleared", 1},
                      CrashRoad{"sweep_cut_short", "cursor-staged", 1},
                      CrashRoad{"sweep_cut_short", "chain-line-written", 1},
                      CrashRoad{"token_lost_then_denied", "chain-line-written", 1},
                      CrashRoad{"token_lost_then_denied", "cursor-cleared", 1},
                      CrashRoad{"token_lost_then_expired", "chain-line-written", 1},
                      CrashRoad{"token_lost_then_escalated", "chain-line-written", 1},
                      CrashRoad{"token_lost_then_escalated", "cursor-cleared", 1},
                      CrashRoad{"token_lost_then_approved", "chain-line-written", 1},
                      CrashRoad{"token_lost_raced_denied", "cursor-cleared", 1},
                      CrashRoad{"token_lost_raced_expired", "cursor-cleared", 1},
                      CrashRoad{"token_lost_raced_escalated", "chain-line-written", 1},
                      CrashRoad{"token_lost_raced_approved", "cursor-cleared", 1},
                      CrashRoad{"closing_cut_short", "chain-line-written", 1, "cursor-staged", 1},
                      CrashRoad{"closing_cut_short", "cursor-cleared", 1, "chain-line-written", 1},
                      CrashRoad{"closing_cut_short", "chain-line-written", 1, "cursor-cleared", 1},
                      CrashRoad{"carry_cut_short", "chain-line-written", 1, "cursor-staged", 1},
                      CrashRoad{"carry_cut_short", "cursor-cleared", 1, "chain-line-written", 1},
                      CrashRoad{"carry_cut_short", "chain-line-written", 1, "cursor-cleared", 1},
                      CrashRoad{"second_fire_lost", "chain-line-written", 1, "chain-line-written", 1},
                      CrashRoad{"second_fire_lost", "cursor-cleared", 1, "cursor-cleared", 1},
                      CrashRoad{"token_lost_twice", "chain-line-written", 1, "chain-line-written", 1},
                      CrashRoad{"token_lost_twice", "cursor-cleared", 1, "cursor-staged", 1},
                      CrashRoad{"fleet_call_cut_short", "audit-synced", 1},
                      CrashRoad{"fleet_call_cut_short", "cursor-staged", 1},
                      CrashRoad{"fleet_call_cut_short", "chain-line-written", 1},
                      CrashRoad{"fleet_call_cut_short", "cursor-cleared", 1},
                      CrashRoad{"fire_lost_staged", "chain-line-written", 1},
                      CrashRoad{"fire_lost_staged", "chain-line-synced", 1},
                      CrashRoad{"split_decision_cut_short", "cursor-staged", 1},
                      CrashRoad{"split_decision_cut_short", "chain-line-written", 1},
                      CrashRoad{"instant_race", "audit-synced", 2},
                      CrashRoad{"instant_race", "chain-line-written", 2},
                      CrashRoad{"instant_race", "cursor-cleared", 2},
                      CrashRoad{"resend_cut_short", "audit-synced", 1, "audit-synced", 1},
                      CrashRoad{"resend_cut_short", "audit-synced", 1, "cursor-staged", 1},
                      CrashRoad{"resend_cut_short", "audit-synced", 1, "chain-line-written", 1},
                      CrashRoad{"resend_cut_short", "audit-synced", 1, "cursor-cleared", 1},
                      // The second kill is the road's own, before the recovery sends the action again.
                      CrashRoad{"resend_killed_before_it_sends", "audit-synced", 1, "audit-synced", 1},
                      // The kill is the road's own, in the middle of the take's swap (no call of the
                      // module runs there: the point armed is never reached).
                      CrashRoad{"swap_cut_short", "claim-created", 1},
                      CrashRoad{"swap_cut_short_at_the_cursor", "claim-created", 1},
                      CrashRoad{"swap_cut_short_taken_anew", "claim-created", 1},
                      CrashRoad{"handed_over_decision_cut_short", "cursor-staged", 1},
                      CrashRoad{"handed_over_decision_cut_short", "chain-line-written", 1},
                      CrashRoad{"handed_over_decision_cut_short", "cursor-cleared", 1}),
    [](const auto& info) {
        std::string name = std::string(info.param.name) + "_at_" + info.param.point;
        if (info.param.occurrence > 1) name += "_" + std::to_string(info.param.occurrence);
        if (info.param.point_again != nullptr) name += std::string("_then_") + info.param.point_again;
        std::ranges::replace(name, '-', '_');
        return name;
    });

// Runs the road `name` (one with `fail` in place of `crash`) once for each of the module's
// writes, syncs and renames in turn, that one made to fail with ENOSPC, until the call goes
// through; each run is settled by the road. Counts each outcome the road's `fail` gave in `met`.
void fail_each_call_in_turn(const char* name, std::map<std::string, int>& met) {
    for (const fault::Op op : {fault::Op::Write, fault::Op::Sync, fault::Op::Rename}) {
        std::string outcome;
        for (int occurrence = 1; outcome != "went through"; ++occurrence) {
            SCOPED_TRACE("system call " + std::to_string(static_cast<int>(op)) + ", occurrence " +
                         std::to_string(occurrence));
            ASSERT_LT(occurrence, 100) << "the call never went through";
            pipeline_test::MemoryScratchDir dir;
            PyObject* globals = road_namespace(name, dir.path());
            ASSERT_NE(globals, nullptr);
            ASSERT_TRUE(run_python(globals, "road.prepare()"));
            fault::arm_error(op, ENOSPC, occurrence);
            const bool ran = run_python(globals, "outcome = road.fail()");
            fault::disarm();
            ASSERT_TRUE(ran);
            outcome = PyUnicode_AsUTF8(PyDict_GetItemString(globals, "outcome"));
            ++met[outcome];
            EXPECT_TRUE(run_python(globals, "road.settle()")) << outcome;
            Py_DECREF(globals);
        }
    }
}

// A send whose call fails (not killed) at one of the module's writes, syncs or renames, each
// in turn until the call goes through: the road checks that its record is dropped only when the
// call wrote nothing of the session, and that the action ends in the chain once. Both the
// records dropped and those left in flight are met on the way.
TEST(CrashRoadsFailedSend, ARecordIsDroppedOnlyWhenTheCallWroteNothing) {
    std::map<std::string, int> met;
    fail_each_call_in_turn("send_failed", met);
    EXPECT_GT(met["dropped"], 0);
    EXPECT_GT(met["left in flight"], 0);
}

// A recovery whose call sent again fails in the same way: a refusal of a full disk that wrote
// nothing leaves the record in flight (given back, never taken for the action's own refusal),
// and the next recovery sends the action once. Such records are met on the way.
TEST(CrashRoadsFailedRecovery, APassingFailureLeavesTheRecordForTheNextRecovery) {
    std::map<std::string, int> met;
    fail_each_call_in_turn("recover_failed", met);
    EXPECT_GT(met["left in flight"], 0);
}

// Four of the fleet's workers are killed, each in one of its calls at a commit point; the
// others run to their end. The kills at cursor-staged and chain-line-written leave the cursor
// staged: each of those is settled once, by whichever process the refusal reaches first.
TEST(CrashRoadsFleet, KilledCallsAreSettledOnceWhileTheOtherProcessesGoOn) {
    struct Kill {
        int worker;
        const char* point;
        int call;  // the worker's call it dies in, counted from 1
    };
    const Kill kills[] = {{0, "cursor-staged", 2}, {1, "chain-line-written", 3}, {2, "audit-synced", 2},
                          {3, "cursor-cleared", 4}};
    pipeline_test::MemoryScratchDir dir;
    PyObject* globals = road_namespace("fleet", dir.path(), "fleet = crash_roads.Fleet(folder)\n");
    ASSERT_NE(globals, nullptr);
    PyObject* size = PyRun_String("fleet.WORKERS", Py_eval_input, globals, globals);
    ASSERT_NE(size, nullptr);
    const int workers = static_cast<int>(PyLong_AsLong(size));
    Py_DECREF(size);

    std::array<int, 2> gate{};
    ASSERT_EQ(::pipe(gate.data()), 0);
    std::vector<pid_t> children;
    for (int worker = 0; worker < workers; ++worker) {
        children.push_back(pipeline_test::start_child([&, worker] {
            ::close(gate[1]);
            char c = 0;
            (void)!::read(gate[0], &c, 1);  // all start when the pipe closes
            for (const Kill& kill : kills)
                if (kill.worker == worker) fault::arm_crash(kill.point, kill.call);
            return run_python(globals, ("fleet.worker(" + std::to_string(worker) + ")").c_str()) ? 0 : 1;
        }));
    }
    ::close(gate[0]);
    ::close(gate[1]);
    std::string died_in = "{";
    int left_staged = 0;
    for (int worker = 0; worker < workers; ++worker) {
        const int status = pipeline_test::wait_child(children[static_cast<std::size_t>(worker)]);
        const auto kill = std::ranges::find(kills, worker, &Kill::worker);
        if (kill == std::end(kills)) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "worker " << worker;
            continue;
        }
        EXPECT_TRUE(killed(status)) << "worker " << worker << " was not killed at " << kill->point;
        died_in += std::to_string(worker) + ": " + std::to_string(kill->call - 1) + ", ";
        const std::string point = kill->point;
        if (point == "cursor-staged" || point == "chain-line-written") ++left_staged;
    }
    died_in += "}";
    EXPECT_TRUE(run_python(globals, ("fleet.settle(" + died_in + ", " + std::to_string(left_staged) + ")").c_str()));
    Py_DECREF(globals);
}

}  // namespace
