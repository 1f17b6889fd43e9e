// The roads back after a crash, followed with the guide's own code. Each state is the one
// a kill -9 leaves: a forked child makes the call through the module, in this binary's
// embedded interpreter, and is killed at a crash point of the commit, lifecycle or claim
// path; the parent then settles the state as docs/guide.md says and goes on. The roads
// and their checks are written in Python, in tests/crash_roads.py.
#include <Python.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <ostream>
#include <string>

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

// A namespace whose `road` is the road `name` on a project in `folder`, the module and the
// package `ozra` importable as a host imports them.
PyObject* road_namespace(const std::string& name, const std::string& folder) {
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
    const bool made = run_python(globals,
                                 "import sys\n"
                                 "for path in (source + '/python', source + '/tests'):\n"
                                 "    if path not in sys.path:\n"
                                 "        sys.path.insert(0, path)\n"
                                 "sys.modules['ozra._core'] = core\n"
                                 "import crash_roads\n"
                                 "road = crash_roads.ROADS[name](folder)\n");
    if (!made) {
        Py_DECREF(globals);
        return nullptr;
    }
    return globals;
}

struct CrashRoad {
    const char* name;  // a road of crash_roads.ROADS
    const char* point;
    int occurrence;
};

void PrintTo(const CrashRoad& road, std::ostream* out) { *out << road.name << " at " << road.point; }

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
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the crash point was not reached";
    EXPECT_TRUE(run_python(globals, "road.settle()"));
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
                      CrashRoad{"resume_uncertain", "claim-created", 1},
                      CrashRoad{"resume_uncertain", "claim-synced", 1},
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
                      CrashRoad{"sweep_cut_short", "chain-line-written", 1}),
    [](const auto& info) {
        std::string name = std::string(info.param.name) + "_at_" + info.param.point;
        if (info.param.occurrence > 1) name += "_" + std::to_string(info.param.occurrence);
        std::ranges::replace(name, '-', '_');
        return name;
    });

}  // namespace
