#pragma once
// Fault points for the durability tests: a named place where a test can kill the process
// (SIGKILL, nothing flushed or unwound) and a counted system call that a test can make
// fail with an error number of its choice. They exist only in the native test build
// (OZRA_FAULT_POINTS); in every other build each call is an empty inline function.
#include <string_view>

namespace ozra::platform::fault {

enum class Op { Write, Sync, Rename, Unlock };

#ifdef OZRA_FAULT_POINTS

// Kills the process if this is the armed point's armed occurrence.
void crash_point(std::string_view name);
// The error number armed for this occurrence of `op`, or 0 to go ahead.
int injected_error(Op op);

// Test control. Occurrences are counted from 1 since the arming call.
void arm_crash(std::string_view name, int occurrence = 1);
void arm_error(Op op, int error, int occurrence = 1);
void disarm();

#else

inline void crash_point(std::string_view) {}
inline int injected_error(Op) { return 0; }

#endif

}  // namespace ozra::platform::fault
