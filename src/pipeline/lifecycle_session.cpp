/*
 * Implements the helpers the lifecycle writers share: naming the chains and claims folders, taking
 * the session lock and reading the verified chain, checking that the cursor names the chain's last
 * link, and refusing a decision key the operator has held. A writer locks through
 * lock_and_read_chain or lock_existing_chain and then checks writable_cursor before it appends.
 * lock_existing_chain looks for the chain file first, because taking the lock makes an empty chain
 * file when there is none.
 */
#include "pipeline/lifecycle_session.hpp"

#include <utility>

#include "keys/project_keys.hpp"
#include "pipeline/chain_file.hpp"
#include "pipeline/project_operator_keys.hpp"
#include "platform/ascii_case.hpp"
#include "platform/file_handle.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"

namespace ozra::pipeline {

// Only the ASCII case of the display name changes, so two kinds whose display names differ only in
// case would report the same word.
std::string lifecycle_kind_name(records::ReceiptKind kind) {
    return platform::ascii_lower(json::display_name(kind));
}

std::string chains_dir_of(std::string_view root) { return platform::join_path(keys::local_data_path(root), "chains"); }

std::optional<std::string> decision_key_is_operator(std::string_view root, std::string_view decision_key,
                                                    const LockedChain& locked, std::string_view operator_key,
                                                    std::optional<std::string_view> identity_key) {
    // The refusal is a lambda, so its text, which includes the decision key's path, is built only
    // when a check fires. Every check that fires returns this same text.
    const auto refusal = [&] {
        return "load decision key: the decision key is the operator's own key `" + std::string(decision_key) +
               "`, and the operator may not decide on its own actions: give " +
               platform::display_path(keys::decision_key_path(root)) + " a seed of its own";
    };
    // The cheap checks come first: the key the operator signs with and the keys the locked chain
    // already gathered, before any key file or other chain is read.
    if (decision_key == operator_key || locked.chain.operator_keys.holds(decision_key)) return refusal();
    // When the caller passes an identity key, it is compared directly and no key is loaded from
    // disk.
    if (identity_key) {
        if (decision_key == *identity_key) return refusal();
    } else if (auto identity = keys::load_identity_key(root); identity && identity->public_key_b64() == decision_key) {
        // A key that cannot be opened here (sealed, with no passphrase at hand) is known by
        // the chains it signed.
        return refusal();
    }
    // The locked session's own chain counts as the writer read it, under its lock (its keys
    // are checked above), as every writer reads it; the project's others as the check reads
    // them.
    auto project = ProjectOperatorKeys::gather(*locked.files.folder, session_key_hex(locked.files.session_key));
    if (!project) {
        const ProjectKeysUnread& unread = project.error();
        // The word "list " is chosen when the chains folder could not be listed, and "read " when
        // a single chain could not be read.
        return std::string("load decision key: cannot ") + (unread.listing ? "list " : "read ") +
               platform::display_path(unread.path) + " for the keys the operator held: " + unread.error.display();
    }
    // Kept whatever the answer, so that a kept file found damaged is set aside at once.
    project->remember(*locked.files.folder);
    if (project->holds(decision_key)) return refusal();
    return std::nullopt;
}

std::string claims_dir_of(std::string_view root) { return platform::join_path(keys::local_data_path(root), "claims"); }

std::expected<LockedChain, std::string> lock_and_read_chain(const std::string& chains_dir, std::string_view session_id,
                                                            ChainParts parts, ChainUse use) {
    auto files = cursor_path(chains_dir, session_id);
    if (!files) return std::unexpected("open cursor: " + files.error().text());
    // The lock is taken before the chain is read and moves into the returned LockedChain. It
    // therefore covers the read that the caller's new link extends, for as long as the caller
    // keeps that value.
    auto lock = SessionLock::acquire(*files);
    if (!lock) return std::unexpected("open cursor: " + lock.error().text());
    lock->lend_chain(*files);
    auto chain = read_verified_chain(*files, parts, use);
    if (!chain) return std::unexpected(std::move(chain.error()));
    return LockedChain{std::move(*files), std::move(*lock), std::move(*chain)};
}

std::string WriterRefusal::prefixed(std::string_view writer) const {
    // A cursor refusal already starts with "cursor stage: " and takes no writer prefix. With the
    // writer "suspend: ", a ChainEnd text T becomes "suspend: session chain would not verify: T",
    // and a MissingCursor text T becomes "suspend: T".
    if (kind == Kind::Cursor) return text;
    std::string out(writer);
    if (kind == Kind::ChainEnd) out += "session chain would not verify: ";
    return out + text;
}

std::expected<CursorState, WriterRefusal> writable_cursor(const LockedChain& locked) {
    // The checks run in a fixed order and the first failure wins, so a missing cursor is reported
    // before a cursor that names the wrong link.
    auto cursor = load_settled_cursor(locked.files);
    if (!cursor)
        return std::unexpected(WriterRefusal{WriterRefusal::Kind::Cursor, "cursor stage: " + cursor.error().text()});
    if (auto missing = missing_cursor_fault(locked.files, locked.chain, *cursor))
        return std::unexpected(WriterRefusal{WriterRefusal::Kind::MissingCursor, std::move(*missing)});
    if (auto broken = cursor_link_fault(locked.chain, *cursor))
        return std::unexpected(WriterRefusal{WriterRefusal::Kind::ChainEnd, std::move(*broken)});
    return std::move(*cursor);
}

std::expected<bool, std::string> chain_file_present(const std::string& chains_dir, std::string_view session_id) {
    const std::string path = chain_file_path(chains_dir, session_id);
    // The converted path is used only to refuse a path the system cannot take. Any failure of
    // stat_path, not only a missing file, then reads as false.
    if (auto name = platform::system_path(path); !name)
        return std::unexpected("open chain file " + platform::display_path(path) + ": " + name.error().display());
    return platform::stat_path(path).has_value();
}

std::expected<std::optional<LockedChain>, std::string> lock_existing_chain(const std::string& chains_dir,
                                                                           std::string_view session_id,
                                                                           ChainParts parts, ChainUse use) {
    auto present = chain_file_present(chains_dir, session_id);
    if (!present) return std::unexpected(std::move(present.error()));
    // With no chain file, the answer is an empty optional and no lock is taken, so asking about an
    // unknown session creates nothing.
    if (!*present) return std::optional<LockedChain>();
    auto locked = lock_and_read_chain(chains_dir, session_id, parts, use);
    if (!locked) return std::unexpected(std::move(locked.error()));
    return std::optional<LockedChain>(std::move(*locked));
}

}  // namespace ozra::pipeline
