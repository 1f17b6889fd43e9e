#pragma once
// The binding of an action (normally a payment) to the mandate by which a user authorized
// it. Every member is required; nothing checks that the members agree with the verdict.
#include <cstdint>
#include <string>

#include "json/record.hpp"
#include "records/content_enums.hpp"

namespace ozra::records {

struct MandateBinding {
    std::string mandate_id;
    std::string mandate_hash;
    MandateVerdict verdict = MandateVerdict::Absent;
    std::string payee;
    std::uint64_t amount_minor = 0;  // minor units of `currency`
    std::string currency;

    friend bool operator==(const MandateBinding&, const MandateBinding&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto schema<records::MandateBinding> = record<records::MandateBinding>(
    "MandateBinding", required("mandate_id", &records::MandateBinding::mandate_id),
    required("mandate_hash", &records::MandateBinding::mandate_hash),
    required("verdict", &records::MandateBinding::verdict), required("payee", &records::MandateBinding::payee),
    required("amount_minor", &records::MandateBinding::amount_minor),
    required("currency", &records::MandateBinding::currency));

}  // namespace ozra::json
