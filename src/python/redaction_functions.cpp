// The redaction functions of the module: destructive and commit-and-reveal redaction of a
// fields object, and the check of a reveal against its marker.
#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "entries.hpp"
#include "json/record.hpp"
#include "json_argument.hpp"
#include "protocol/redaction.hpp"
#include "records/redaction.hpp"
#include "result.hpp"

namespace ozra::py {
namespace {

// Parses the first argument as one JSON object, and a reader failure goes through parsed with the
// label "fields". Both redaction entries stop here before any field path is looked at.
Outcome<json::Object> read_fields(Bytes fields_json) {
    return parsed(json::read_bytes<json::Object>(fields_json), "fields");
}

// The record's JSON bytes, or None.
Outcome<Ref> record_or_none(const std::optional<records::RedactionRecord>& record) {
    return record ? to_bytes(json::to_json(*record)) : none();
}

}  // namespace

Outcome<Ref> redact_destructive_entry(const Args& args) {
    Outcome<json::Object> fields = read_fields(args.bytes(0));
    if (!fields) return std::unexpected(std::move(fields.error()));
    // The redaction works on the parsed object, which is turned back into JSON only afterwards, so
    // the returned fields show the state after the call. The record is optional and becomes None
    // below.
    const auto record = protocol::redact_fields_destructive(*fields, args.str_list(1));

    Outcome<Ref> fields_out = to_bytes(json::to_json(*fields));
    if (!fields_out) return fields_out;
    Outcome<Ref> record_out = record_or_none(record);
    if (!record_out) return record_out;
    return to_tuple(std::array{std::move(*fields_out), std::move(*record_out)});
}

Outcome<Ref> redact_commit_entry(const Args& args) {
    Outcome<json::Object> fields = read_fields(args.bytes(0));
    if (!fields) return std::unexpected(std::move(fields.error()));
    const auto& given = args.bytes_list(2);
    // There is one fixed-size salt per given bytes item, in the same order. Each is checked before
    // any redaction runs, so a single 31-byte salt raises OzraError and nothing is redacted.
    std::vector<protocol::RedactionSalt> salts(given.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (given[i].size() != salts[i].size()) return fail(Exc::OzraError, "each salt must be exactly 32 bytes");
        std::copy(given[i].begin(), given[i].end(), salts[i].begin());
    }

    auto redaction = protocol::redact_fields_commit(*fields, args.str_list(1), salts);
    if (!redaction) return fail(Exc::OzraError, "redaction failed: " + redaction.error().display());

    // Each commitment object adds about 80 bytes to the fields; sized once, the texts of a
    // large redaction are not copied over and over while they grow.
    const std::size_t committed = redaction->reveals.size();
    std::string text;
    // Example: a 1,000-byte fields input with 3 reveals reserves 1,240 bytes.
    text.reserve(args.bytes(0).size() + 80 * committed);
    json::write(text, *fields);
    Outcome<Ref> fields_out = to_bytes(text);
    if (!fields_out) return fields_out;
    Outcome<Ref> record_out = record_or_none(redaction->record);
    if (!record_out) return record_out;
    // The buffer is reused for the sidecar. clear keeps its capacity, and the fields text was
    // already copied into its Python bytes object.
    text.clear();
    json::write(text, protocol::RevealSidecar{std::move(redaction->reveals)});
    Outcome<Ref> sidecar_out = to_bytes(text);
    if (!sidecar_out) return sidecar_out;
    return to_tuple(std::array{std::move(*fields_out), std::move(*record_out), std::move(*sidecar_out)});
}

Outcome<Ref> verify_reveal_entry(const Args& args) {
    // The reveal is read before the marker, so when both are malformed only the reveal's failure
    // is reported.
    const auto reveal = parsed(json::read_bytes<protocol::RevealJson>(args.bytes(0)), "reveal");
    if (!reveal) return std::unexpected(reveal.error());
    const auto marker = parsed(json::read_bytes<records::RedactionMarker>(args.bytes(1)), "marker");
    if (!marker) return std::unexpected(marker.error());
    return to_bool(protocol::check_reveal(*reveal, *marker));
}

}  // namespace ozra::py
