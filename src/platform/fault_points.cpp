/*
 * Test hooks share one process-wide Armed record: the arm_ calls fill it in; crash_point,
 * injected_error and seam, called from the code under test, count down against it or run the armed
 * action; disarm clears it.
 */
#include "platform/fault_points.hpp"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace ozra::platform::fault {
namespace {

struct Armed {
    std::string crash_name;
    int crash_left = 0;
    Op error_op = Op::Write;
    int error = 0;
    int error_left = 0;
    std::string seam_name;
    std::function<void(std::string_view)> seam_action;
};

// Built on first use, so hooks that are reached before any arming see zero counts and do nothing.
Armed& armed() {
    static Armed state;
    return state;
}

}  // namespace

void crash_point(std::string_view name) {
    Armed& a = armed();
    if (a.crash_left <= 0 || name != a.crash_name) return;
    // With occurrence 3, the first two matching calls only count down and the third sends SIGKILL,
    // a crash with no cleanup.
    if (--a.crash_left == 0) ::kill(::getpid(), SIGKILL);
}

int injected_error(Op op) {
    Armed& a = armed();
    if (a.error_left <= 0 || op != a.error_op) return 0;
    // Only the Nth matching call gets the error; earlier ones and later ones get 0.
    return --a.error_left == 0 ? a.error : 0;
}

void seam(std::string_view name, std::string_view detail) {
    Armed& a = armed();
    if (a.seam_action && name == a.seam_name) a.seam_action(detail);
}

void arm_seam(std::string_view name, std::function<void(std::string_view detail)> action) {
    armed().seam_name = std::string(name);
    armed().seam_action = std::move(action);
}

void arm_crash(std::string_view name, int occurrence) {
    armed().crash_name = std::string(name);
    armed().crash_left = occurrence;
}

void arm_error(Op op, int error, int occurrence) {
    armed().error_op = op;
    armed().error = error;
    armed().error_left = occurrence;
}

void disarm() { armed() = Armed{}; }

}  // namespace ozra::platform::fault
