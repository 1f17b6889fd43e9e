#pragma once
// A broken invariant or an unusable platform service (the random source). Thrown, never
// returned: the Python call boundary catches it and raises PanicException.
#include <stdexcept>
#include <string>

namespace ozra {

class Panic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void panic(const std::string& message) { throw Panic(message); }

}  // namespace ozra
