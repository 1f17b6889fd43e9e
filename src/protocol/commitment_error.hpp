#pragma once
// The failure of computing a commitment envelope's canonical bytes, carrying the text of
// the inner failure.
#include <string>

namespace ozra::protocol {

struct CommitmentError {
    std::string text;

    std::string display() const { return "commitment envelope is not RFC 8785 canonicalizable: " + text; }

    friend bool operator==(const CommitmentError&, const CommitmentError&) = default;
};

}  // namespace ozra::protocol
