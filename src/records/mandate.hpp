#pragma once
// A payment mandate: a short chain of signed hops (an intent signed by the user, a cart
// attested by the merchant, a payment authorized by the user) whose claims commit to one
// another by hash. Which hop may follow which, and who must sign, is the pipeline's rule;
// these are the records and their JSON forms, from which the hashes are computed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace ozra::records {

enum class MandateProtocol : std::uint8_t { Ap2, X402, Custom };
enum class MandateKind : std::uint8_t { Intent, Cart, Payment };
enum class MandateRole : std::uint8_t { User, Merchant };

struct MandateClaims {
    std::uint64_t amount_minor = 0;  // minor units of `currency`
    std::string currency;
    std::string payee;
    std::string expiry;
    std::string nonce;
    std::optional<std::string> intent_hash;
    std::optional<std::string> cart_hash;
    std::vector<std::string> commits_to;  // left out of the JSON when empty

    friend bool operator==(const MandateClaims&, const MandateClaims&) = default;
};

struct MandateHop {
    MandateKind kind = MandateKind::Intent;  // written under "hop"
    MandateRole role = MandateRole::User;
    std::string public_key;  // the signer's base64 Ed25519 key
    std::string signature;   // base64
    MandateClaims claims;

    friend bool operator==(const MandateHop&, const MandateHop&) = default;
};

struct Mandate {
    MandateProtocol protocol = MandateProtocol::Ap2;
    std::string mandate_id;
    std::vector<MandateHop> chain;  // in order

    friend bool operator==(const Mandate&, const Mandate&) = default;
};

}  // namespace ozra::records

namespace ozra::json {

template <>
inline constexpr auto enumeration<records::MandateProtocol> =
    enum_names("MandateProtocol", name("ap2"), name("x402"), name("custom"));

// The display names are the debug names the pipeline's mandate messages quote.
template <>
inline constexpr auto enumeration<records::MandateKind> =
    enum_names("MandateKind", name("intent", "Intent"), name("cart", "Cart"), name("payment", "Payment"));

template <>
inline constexpr auto enumeration<records::MandateRole> =
    enum_names("MandateRole", name("user", "User"), name("merchant", "Merchant"));

template <>
inline constexpr auto schema<records::MandateClaims> = record<records::MandateClaims>(
    "MandateClaims", required("amount_minor", &records::MandateClaims::amount_minor),
    required("currency", &records::MandateClaims::currency), required("payee", &records::MandateClaims::payee),
    required("expiry", &records::MandateClaims::expiry), required("nonce", &records::MandateClaims::nonce),
    optional("intent_hash", &records::MandateClaims::intent_hash),
    optional("cart_hash", &records::MandateClaims::cart_hash),
    defaulted("commits_to", &records::MandateClaims::commits_to).omit_when_default());

template <>
inline constexpr auto schema<records::MandateHop> = record<records::MandateHop>(
    "MandateHop", required("hop", &records::MandateHop::kind), required("role", &records::MandateHop::role),
    required("public_key", &records::MandateHop::public_key),
    required("signature", &records::MandateHop::signature), required("claims", &records::MandateHop::claims));

template <>
inline constexpr auto schema<records::Mandate> =
    record<records::Mandate>("Mandate", required("protocol", &records::Mandate::protocol),
                             required("mandate_id", &records::Mandate::mandate_id),
                             required("chain", &records::Mandate::chain));

}  // namespace ozra::json
