#pragma once
// Three small records a content may carry: a time anchor (an RFC 3161 token over the
// content's anchored hash), a key rotation (the payload of a key_rotation receipt) and an
// attestation (carried through unchanged; nothing builds or interprets one). Reading
// checks no member's content: verification judges them where it reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace ozra::records {

struct TimeAnchor {
    std::string kind;           // the anchoring scheme; only "rfc3161" verifies
    std::string token_b64;      // the DER time-stamp token, standard base64
    std::string tsa;            // names the issuing authority; never compared
    std::string anchored_hash;  // the content's anchored hash, 64 hex digits

    friend bool operator==(const TimeAnchor&, const TimeAnchor&) = default;
};

// The signing role whose key a key_rotation receipt rotates.
enum class RotationRole : std::uint8_t { Producer, Decision };

struct KeyRotation {
    RotationRole role = RotationRole::Producer;
    std::string outgoing_public_key;  // base64, the retiring key
    std::string incoming_public_key;  // base64, its successor

    friend bool operator==(const KeyRotation&, const KeyRotation&) = default;
};

struct Attestation {
    std::string kind;
    std::string evidence;
    std::string bound_field;
    std::vector<std::string> collateral;  // written only when it has an element

    friend bool operator==(const Attestation&, const Attestation&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::RotationRole> =
    enum_names("RotationRole", name("producer", "Producer"), name("decision", "Decision"));

template <>
inline constexpr auto schema<records::TimeAnchor> = record<records::TimeAnchor>(
    "TimeAnchor", required("kind", &records::TimeAnchor::kind), required("token_b64", &records::TimeAnchor::token_b64),
    required("tsa", &records::TimeAnchor::tsa), required("anchored_hash", &records::TimeAnchor::anchored_hash));

template <>
inline constexpr auto schema<records::KeyRotation> = record<records::KeyRotation>(
    "KeyRotation", required("role", &records::KeyRotation::role),
    required("outgoing_public_key", &records::KeyRotation::outgoing_public_key),
    required("incoming_public_key", &records::KeyRotation::incoming_public_key));

// An empty collateral list reads from an absent member and is never written.
template <>
inline constexpr auto schema<records::Attestation> = record<records::Attestation>(
    "Attestation", required("kind", &records::Attestation::kind),
    required("evidence", &records::Attestation::evidence),
    required("bound_field", &records::Attestation::bound_field),
    defaulted("collateral", &records::Attestation::collateral).omit_when_default());

}  // namespace ozra::json
