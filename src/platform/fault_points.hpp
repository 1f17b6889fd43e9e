#pragma once
// Fault points for the durability tests: a named place where a test can kill the process
// (SIGKILL, nothing flushed or unwound) and a counted system call that a test can make
// fail with an error number of its choice. They are compiled into every build, so that one
// compile serves the module and the native tests, and they stay inert until armed: only
// the native tests call the arming functions, which the module does not export (hidden
// visibility), so nothing in Python can reach them.
#include <functional>
#include <string_view>

namespace ozra::platform::fault {

enum class Op { Write, Sync, Rename, Unlock, Read, Truncate, Stat };

// Kills the process if this is the armed point's armed occurrence.
void crash_point(std::string_view name);
// The error number armed for this occurrence of `op`, or 0 to go ahead.
int injected_error(Op op);
// Runs the action armed for the seam `name`, if any, with `detail` (what the code there
// works on): a test's way to change the world between two system calls.
void seam(std::string_view name, std::string_view detail);

// Test control. Occurrences are counted from 1 since the arming call.
void arm_crash(std::string_view name, int occurrence = 1);
void arm_error(Op op, int error, int occurrence = 1);
// Every time the seam `name` is reached until disarmed.
void arm_seam(std::string_view name, std::function<void(std::string_view detail)> action);
void disarm();

}  // namespace ozra::platform::fault
