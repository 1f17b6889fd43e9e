#pragma once
// Whether 32 bytes name a point of the Ed25519 curve: the y coordinate (low 255 bits,
// taken modulo p) must have an x with -x^2 + y^2 = 1 + d x^2 y^2. Points of small order
// pass: refusing them is the signature check's job, which reports them as a failed
// verification rather than a malformed key.
#include <cstdint>
#include <span>

namespace ozra::protocol {

bool ed25519_point_on_curve(std::span<const std::uint8_t, 32> encoded);

}  // namespace ozra::protocol
