#pragma once
// What the lifecycle functions (suspend, resume, sweep, decisions, chain head) share: their
// failure value, the project folders they work in and a session chain read under the
// session lock.
//
// Every writer takes the session lock before the chain read its new link extends and holds
// it until the append is done, so two writers of one session never chain after the same
// link. A session without a chain file is answered without the lock, so that a question
// about an unknown session leaves nothing behind.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keys/ed25519_signer.hpp"
#include "pipeline/call_failure.hpp"
#include "pipeline/session_files.hpp"
#include "pipeline/session_lock.hpp"
#include "pipeline/verified_chain.hpp"
#include "protocol/chain_outcome.hpp"
#include "records/receipt_envelope.hpp"

namespace ozra::pipeline {

template <class T>
using LifecycleResult = std::expected<T, CallFailure>;

inline std::unexpected<CallFailure> lifecycle_error(std::string message) {
    return std::unexpected(CallFailure{false, std::move(message)});
}

// A receipt kind as the lifecycle functions report it: its name in lower case ("approved",
// "keyrotation").
std::string lifecycle_kind_name(records::ReceiptKind kind);

// <root>/ozra-local-data/chains and <root>/ozra-local-data/claims.
std::string chains_dir_of(std::string_view root);
std::string claims_dir_of(std::string_view root);

// A session chain read and verified while the session lock is held (verified_chain.hpp).
struct LockedChain {
    SessionFiles files;
    SessionLock lock;
    VerifiedChain chain;
};

// The refusal of a decision key (its base64 public key) that holds or held the operator's
// role: `operator_key` (the key the operator signs with: the one that parked the action
// decided, or the identity key of a resume), a key the locked session's chain shows in it,
// the project's identity key (`identity_key`, else read here when it can be: a raw seed, or
// a sealed key that OZRA_KEY_PASSPHRASE opens), or a key any other session chain of the
// project shows in it (project_operator_keys.hpp). What it signed, or what fired on it, would be the
// operator deciding on its own action. "load decision key: the decision key is the
// operator's own key `K`, and the operator may not decide on its own actions: give
// <decision.key path> a seed of its own". When the project's chains were looked at, what was
// read of them is kept for the next check, whatever the answer (an accelerator: no chain,
// cursor or record changes). A chains folder that cannot be listed, a chain whose length
// or bytes cannot be read and whose keys were never kept, or one with a complete line that
// does not read and that no kept read covered, is refused as well: "load decision key:
// cannot list <chains> for the keys the operator held: E", "load decision key: cannot read
// <chain> for the keys the operator held: E" (E "line N " + why, for a line).
std::optional<std::string> decision_key_is_operator(std::string_view root, std::string_view decision_key,
                                                    const LockedChain& locked, std::string_view operator_key,
                                                    std::optional<std::string_view> identity_key = std::nullopt);

// Why a writer may not extend the session it locked: its cursor does not load or holds a
// staged receipt (`text` is the lifecycle append's own: "cursor stage: " + the cursor
// error), the chain does not end with the link the cursor names (`text` is the verdict's,
// as process gives it), or the cursor file is missing while the chain holds links
// (missing_cursor_fault).
struct WriterRefusal {
    enum class Kind : std::uint8_t { Cursor, ChainEnd, MissingCursor };
    Kind kind = Kind::Cursor;
    std::string text;

    // The text as the writer whose prefix is `writer` ("suspend: ") gives it: a cursor's
    // own failure as it stands, the chain's end after `writer` and "session chain would not
    // verify: ", a missing cursor after `writer`.
    std::string prefixed(std::string_view writer) const;
};

// What every writer checks under the session lock before it writes anything: the session's
// settled cursor, naming the chain's last link (cursor_link_fault). A chain that lost links
// from its end (restored from an older copy) is refused, so that no writer chains over the
// trace of receipts that were acknowledged.
std::expected<CursorState, WriterRefusal> writable_cursor(const LockedChain& locked);

// Names the session's files (creating the chains folder), waits for the session lock (which
// makes an empty chain file when there is none) and reads the chain with the receipts asked
// for, to append to it unless `use` says Read.
// Failures: "open cursor: " + the session error, or the chain reader's.
std::expected<LockedChain, std::string> lock_and_read_chain(const std::string& chains_dir, std::string_view session_id,
                                                            ChainParts parts, ChainUse use);

// Whether the session has a chain file at all (its metadata can be read). A path the system
// cannot be given (a NUL byte in it) is refused: "open chain file P: E".
std::expected<bool, std::string> chain_file_present(const std::string& chains_dir, std::string_view session_id);

// The chain, read under the lock when it exists; nullopt when there is no chain file.
std::expected<std::optional<LockedChain>, std::string> lock_existing_chain(const std::string& chains_dir,
                                                                           std::string_view session_id,
                                                                           ChainParts parts,
                                                                           ChainUse use);

}  // namespace ozra::pipeline
