// Whole receipts with an RFC 3161 time anchor: the receipt verifier and the verdict dicts
// of the Python functions (called through the embedded interpreter) with a token over the
// content's own anchored hash. The contents and their tokens were made by
// tests/tools/make_tsa_fixtures.py (anchored hash by rfc8785 and blake3, token by the local
// PKI); the test signs them with the operator key the contents name.
#include <Python.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "classify/taxonomy_hash.hpp"
#include "crypto/base64.hpp"
#include "json/record.hpp"
#include "keys/ed25519_signer.hpp"
#include "protocol/content_hash.hpp"
#include "protocol/cosign.hpp"
#include "protocol/receipt_signer.hpp"
#include "protocol/receipt_signing.hpp"
#include "protocol/receipt_verifier.hpp"
#include "protocol/tsa_roots.hpp"
#include "python/module.hpp"
#include "records/receipt_envelope.hpp"
#include "tsa_test_support.hpp"

namespace {

using ozra::protocol::VerifyOutcome;
using ozra::records::ActionContent;
using ozra::records::ActionReceipt;
using ozra::records::TrustLevel;
using Dict = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kGenTime = "2025-03-07T09:05:00Z";
constexpr const char* kNoRoot =
    "TSA cert path does not reach any pinned root (no issuer found / signature mismatch); failing closed";

ozra::keys::Ed25519Signer key_from_seed(std::uint8_t first) {
    std::array<std::uint8_t, 32> seed{};
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(first + i);
    return ozra::keys::identity_key_from_seed(seed);
}

// The key the anchored contents were made for: seed 0, 1, ..., 31.
const ozra::keys::Ed25519Signer& operator_key() {
    static const auto key = key_from_seed(0);
    return key;
}

ActionContent fixture_content(const std::string& stem) {
    auto content = ozra::json::read_text<ActionContent>(tsa_fixtures::text(stem + ".json"));
    EXPECT_TRUE(content) << content.error().text();
    return content ? std::move(*content) : ActionContent{};
}

ActionReceipt signed_receipt(ActionContent content) {
    const ozra::protocol::OperatorSigner signer(operator_key());
    auto receipt = ozra::protocol::assemble_action_receipt(signer, std::move(content));
    EXPECT_TRUE(receipt);
    return receipt ? std::move(*receipt) : ActionReceipt{};
}

// The dict a module function returns for the receipt, as (key, value) pairs in order; the
// optional second argument is passed as bytes.
Dict python_verdict(const char* function, const ActionReceipt& receipt, const std::string* taxonomy_src = nullptr) {
    if (!Py_IsInitialized()) Py_InitializeEx(0);
    PyObject* module = ozra::py::init_module();
    EXPECT_NE(module, nullptr);
    if (module == nullptr) return {};
    const std::string json = ozra::records::write_action_receipt_json(receipt);
    const auto bytes = [](const std::string& text) {
        return PyBytes_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    };
    PyObject* name = PyUnicode_FromString(function);
    PyObject* first = bytes(json);
    PyObject* second = taxonomy_src != nullptr ? bytes(*taxonomy_src) : nullptr;
    PyObject* result = PyObject_CallMethodObjArgs(module, name, first, second, nullptr);
    Py_XDECREF(second);
    Py_DECREF(first);
    Py_DECREF(name);
    Dict out;
    if (result == nullptr) {
        PyErr_Print();
    } else {
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t position = 0;
        while (PyDict_Next(result, &position, &key, &value)) {
            out.emplace_back(PyUnicode_AsUTF8(key), PyUnicode_AsUTF8(value));
        }
    }
    Py_XDECREF(result);
    Py_DECREF(module);
    return out;
}

const Dict kValidAnchored = {{"kind", "Valid"}, {"trust_level", "L0"}, {"time_status", "AnchoredRfc3161"},
                             {"gen_time", kGenTime}};

Dict unverifiable(const std::string& text) {
    return {{"kind", "TimeAnchorUnverifiable"}, {"detail", text}, {"time_status", "NoTrustedTime"}};
}

class AnchoredReceipt : public ::testing::Test {
protected:
    ozra::protocol::ScopedTsaRootsForTesting roots_{tsa_fixtures::local_roots()};
};

TEST_F(AnchoredReceipt, VerifyingAnchorGivesTheTokensGenTime) {
    const ActionContent content = fixture_content("anchored_action");
    ASSERT_TRUE(content.time_anchor);
    // The generator's independent hash is the module's, and so is the classification's.
    EXPECT_EQ(content.time_anchor->anchored_hash, ozra::protocol::anchored_content_hash(content));
    ASSERT_EQ(content.action.ert->taxonomy_hash, ozra::classify::builtin_taxonomy().hash())
        << "the built-in taxonomy changed: regenerate the fixtures";

    const ActionReceipt receipt = signed_receipt(content);
    EXPECT_EQ(ozra::protocol::verify_receipt(receipt), VerifyOutcome{VerifyOutcome::Valid{TrustLevel::L0}});
    EXPECT_EQ(python_verdict("verify_action_receipt", receipt), kValidAnchored);
    // Its classification follows from its facts under the built-in taxonomy.
    EXPECT_EQ(python_verdict("verify_action_receipt_rederiving", receipt), kValidAnchored);
}

TEST_F(AnchoredReceipt, OnlyAValidVerdictCarriesTheTime) {
    const ActionReceipt receipt = signed_receipt(fixture_content("anchored_action"));
    // Another taxonomy: the anchor verifies, but re-derivation makes the verdict fail.
    const std::string residual_only =
        "[[class]]\nid = \"unresolved\"\ncoarse_verb = \"tool_call\"\neffect = \"effect_unknown\"\n"
        "[[class.predicate]]\nkind = \"always\"\n";
    EXPECT_EQ(python_verdict("verify_action_receipt_rederiving", receipt, &residual_only),
              (Dict{{"kind", "TaxonomyUnavailable"},
                    {"detail", receipt.content.action.ert->taxonomy_hash},
                    {"time_status", "NoTrustedTime"}}));
    // An approver's co-signature on a receipt that claims L0.
    const auto approver = key_from_seed(100);
    const std::string payload = ozra::protocol::approval_payload(receipt.content);
    auto entries = ozra::protocol::OperatorSigner(approver).sign(
        {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    ASSERT_TRUE(entries);
    ActionReceipt cosigned = receipt;
    cosigned.signatures.push_back(entries->front());
    cosigned.signatures.back().key_id = "approver";
    EXPECT_EQ(python_verdict("verify_action_receipt", cosigned),
              (Dict{{"kind", "TrustLevelMismatch"}, {"detail", "embedded=L0 derived=L1"},
                    {"time_status", "NoTrustedTime"}}));
}

TEST_F(AnchoredReceipt, LifecycleReceiptGetsTheTimeOfItsAnchor) {
    const ActionReceipt receipt = signed_receipt(fixture_content("anchored_completed"));
    EXPECT_EQ(ozra::protocol::verify_receipt(receipt), VerifyOutcome{VerifyOutcome::Valid{TrustLevel::L0}});
    EXPECT_EQ(python_verdict("verify_action_receipt", receipt), kValidAnchored);
}

TEST_F(AnchoredReceipt, TheTsaNameIsNotBound) {
    // `time_anchor` lies outside the anchored hash; its `tsa` text is only a label.
    ActionContent content = fixture_content("anchored_action");
    content.time_anchor->tsa = "someone else";
    EXPECT_EQ(python_verdict("verify_action_receipt", signed_receipt(std::move(content))), kValidAnchored);
}

struct Failing {
    const char* name;
    void (*change)(ActionContent&);
    std::string (*text)(const ActionContent& original, const ActionContent& changed);
};

std::string fixed(const char* text) { return text; }

const Failing kFailing[] = {
    {"content-changed-after-anchoring", [](ActionContent& c) { c.nonce = "n-1"; },
     [](const ActionContent& original, const ActionContent& changed) {
         return "time_anchor anchored_hash " + original.time_anchor->anchored_hash + " does not match action_hash " +
                ozra::protocol::anchored_content_hash(changed);
     }},
    {"anchor-moved-to-the-changed-content",
     [](ActionContent& c) {
         c.nonce = "n-1";
         c.time_anchor->anchored_hash = ozra::protocol::anchored_content_hash(c);
     },
     [](const ActionContent&, const ActionContent&) {
         return fixed("messageImprint hashedMessage does not equal SHA-256(action_hash)");
     }},
    {"token-of-another-content",
     [](ActionContent& c) { c.time_anchor->token_b64 = fixture_content("anchored_completed").time_anchor->token_b64; },
     [](const ActionContent&, const ActionContent&) {
         return fixed("messageImprint hashedMessage does not equal SHA-256(action_hash)");
     }},
    {"signature-tampered",
     [](ActionContent& c) {
         auto token = *ozra::crypto::base64_decode(c.time_anchor->token_b64);
         token.back() ^= 0x01;  // the last octet of the SignerInfo's signature
         c.time_anchor->token_b64 = ozra::crypto::base64_encode(token);
     },
     [](const ActionContent&, const ActionContent&) { return fixed("signature verification failed"); }},
    {"kind-in-capitals", [](ActionContent& c) { c.time_anchor->kind = "RFC3161"; },
     [](const ActionContent&, const ActionContent&) {
         return fixed("time_anchor kind `RFC3161` is not supported (expected `rfc3161`)");
     }},
    {"hash-in-capitals",
     [](ActionContent& c) {
         for (char& ch : c.time_anchor->anchored_hash) {
             if (ch >= 'a' && ch <= 'f') ch = static_cast<char>(ch - 'a' + 'A');
         }
     },
     [](const ActionContent&, const ActionContent&) {
         return fixed("time_anchor anchored_hash is not 64 lowercase-hex");
     }},
    {"token-not-base64", [](ActionContent& c) { c.time_anchor->token_b64 = "not base64!"; },
     [](const ActionContent&, const ActionContent&) { return fixed("time_anchor token_b64 is not valid base64"); }},
};

TEST_F(AnchoredReceipt, FailingAnchorsGiveTheirTextUnchanged) {
    const ActionContent original = fixture_content("anchored_action");
    for (const Failing& f : kFailing) {
        SCOPED_TRACE(f.name);
        ActionContent changed = original;
        f.change(changed);
        const std::string text = f.text(original, changed);
        const ActionReceipt receipt = signed_receipt(changed);
        EXPECT_EQ(ozra::protocol::verify_receipt(receipt), VerifyOutcome{VerifyOutcome::TimeAnchorUnverifiable{text}});
        EXPECT_EQ(python_verdict("verify_action_receipt", receipt), unverifiable(text));
        EXPECT_EQ(python_verdict("verify_action_receipt_rederiving", receipt), unverifiable(text));
    }
}

// Without the test roots the local PKI is trusted by nothing: the same receipt fails on its
// path, and a lifecycle receipt stays Valid without a time.
TEST(AnchoredReceiptPinnedRoots, LocalAuthorityIsNotTrusted) {
    const ActionReceipt receipt = signed_receipt(fixture_content("anchored_action"));
    EXPECT_EQ(ozra::protocol::verify_receipt(receipt), VerifyOutcome{VerifyOutcome::TimeAnchorUnverifiable{kNoRoot}});
    EXPECT_EQ(python_verdict("verify_action_receipt", receipt), unverifiable(kNoRoot));
    EXPECT_EQ(python_verdict("verify_action_receipt", signed_receipt(fixture_content("anchored_completed"))),
              (Dict{{"kind", "Valid"}, {"trust_level", "L0"}, {"time_status", "NoTrustedTime"}}));
}

}  // namespace
