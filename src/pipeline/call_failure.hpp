#pragma once
// How `process` and the lifecycle functions fail: `bad_input` marks an input that is not a
// ProcessInput (raised as the canonicalisation error); every other failure is the module's
// general error with its text.
#include <string>

namespace ozra::pipeline {

struct CallFailure {
    bool bad_input = false;
    std::string message;
};

}  // namespace ozra::pipeline
