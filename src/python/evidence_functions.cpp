// The evidence functions of the module: evidence_bundle_tar packages receipts into a
// deterministic, offline-verifiable ustar archive.
#include <array>
#include <string>

#include "convert.hpp"
#include "entries.hpp"
#include "evidence/bundle.hpp"
#include "result.hpp"

namespace ozra::py {
namespace {

// Puts the "argument '<p>': " prefix in front of a TypeError; other failures pass.
std::unexpected<Failure> for_argument(const char* parameter, Failure failure) {
    // Only TypeErrors get the prefix. For example, a TypeError "expected str" inside ots_proofs
    // becomes "argument 'ots_proofs': expected str". Pending, ValueError and module failures keep
    // their text, so an error the interpreter already holds is left as it is.
    if (failure.cls == Exc::TypeError) {
        failure.message = "argument '" + std::string(parameter) + "': " + failure.message;
    }
    return std::unexpected(std::move(failure));
}

// Any sequence of ints from 0 to 255 other than a str; bytes and bytearray are copied whole.
Outcome<std::vector<std::uint8_t>> byte_sequence(PyObject* object) {
    // A bytes object is copied in one step through bytes_view, with no per-item conversion.
    if (PyBytes_Check(object)) {
        auto view = bytes_view(object);
        if (!view) return std::unexpected(view.error());
        return std::vector<std::uint8_t>(view->begin(), view->end());
    }
    if (PyByteArray_Check(object)) {
        const auto* data = reinterpret_cast<const std::uint8_t*>(PyByteArray_AsString(object));
        const Py_ssize_t size = PyByteArray_Size(object);
        // A null buffer or a negative size means the interpreter has set an error, so the failure
        // is reported as pending.
        if (data == nullptr || size < 0) return pending();
        return std::vector<std::uint8_t>(data, data + size);
    }
    // Any other sequence is converted item by item, each through unsigned_integer with an upper
    // bound of 255. A value such as 256 fails with that conversion's own error.
    auto items = sequence_items<std::uint8_t>(object, [](PyObject* item) -> Outcome<std::uint8_t> {
        auto value = unsigned_integer(item, 255);
        if (!value) return std::unexpected(std::move(value.error()));
        return static_cast<std::uint8_t>(*value);
    });
    if (!items) return std::unexpected(std::move(items.error()));
    return std::move(*items);
}

// A sequence (not a str or bytes) of (file name, bytes) tuples; None is the empty list.
Outcome<std::vector<evidence::NamedFile>> named_files(const Args& args, std::size_t index, const char* parameter) {
    // An absent argument gives an empty list, not a failure.
    if (!args.present(index)) return std::vector<evidence::NamedFile>{};
    using evidence::NamedFile;
    auto files = sequence_items<NamedFile>(args.object(index), [](PyObject* pair) -> Outcome<NamedFile> {
        // The two-item shape is checked before PyTuple_GetItem reads indices 0 and 1.
        if (auto shape = tuple_of_length(pair, 2); !shape) return std::unexpected(std::move(shape.error()));
        auto name = str_view(PyTuple_GetItem(pair, 0));
        if (!name) return std::unexpected(std::move(name.error()));
        auto bytes = byte_sequence(PyTuple_GetItem(pair, 1));
        if (!bytes) return std::unexpected(std::move(bytes.error()));
        return evidence::NamedFile{std::string(*name), std::move(*bytes)};
    });
    // The parameter name is added once here for the whole sequence, not inside the per-item
    // conversion.
    if (!files) return for_argument(parameter, std::move(files.error()));
    return files;
}

// (org_id, range_start, range_end), three str; None is no affidavit.
Outcome<std::optional<evidence::AffidavitInfo>> affidavit_info(const Args& args, std::size_t index) {
    constexpr const char* parameter = "affidavit";
    if (!args.present(index)) return std::nullopt;
    PyObject* object = args.object(index);
    // The argument must be a tuple of exactly three items. Each item must be a str and is copied
    // into a std::string before the AffidavitInfo is built.
    if (auto shape = tuple_of_length(object, 3); !shape) return for_argument(parameter, shape.error());
    std::array<std::string, 3> values;
    for (std::size_t i = 0; i < values.size(); ++i) {
        auto text = str_view(PyTuple_GetItem(object, static_cast<Py_ssize_t>(i)));
        if (!text) return for_argument(parameter, text.error());
        values[i] = std::string(*text);
    }
    return evidence::AffidavitInfo{std::move(values[0]), std::move(values[1]), std::move(values[2])};
}

}  // namespace

// Argument 0 goes straight to assemble_evidence_bundle. Arguments 1 to 10 fill the request in a
// fixed positional order, and the binder must supply them at those indices.
Outcome<Ref> evidence_bundle_tar_entry(const Args& args) {
    evidence::BundleRequest request;
    request.operator_public_key = args.str(1);
    request.verifier = args.opt_bytes(2);
    // The list fields keep their defaults unless the argument is present; the same holds for
    // witness_keys below.
    if (args.present(3)) request.checkpoints = args.str_list(3);
    request.log_public_key = args.opt_str(4);
    if (args.present(5)) request.witness_keys = args.str_list(5);
    request.rekor_proof = args.opt_str(6);
    // Proofs are converted before attachments, so when both are malformed the error for ots_proofs
    // is the one reported.
    auto proofs = named_files(args, 7, "ots_proofs");
    if (!proofs) return std::unexpected(proofs.error());
    request.timestamp_proofs = std::move(*proofs);
    auto attachments = named_files(args, 8, "attachments");
    if (!attachments) return std::unexpected(attachments.error());
    request.attachments = std::move(*attachments);
    auto affidavit = affidavit_info(args, 9);
    if (!affidavit) return std::unexpected(affidavit.error());
    request.affidavit = std::move(*affidavit);
    request.compliance_report = args.opt_str(10);

    auto archive = evidence::assemble_evidence_bundle(args.str(0), request);
    if (!archive) {
        // A failure of kind Input maps to ValueError, and any other kind maps to OzraError. The
        // bundle's message is passed on unchanged.
        const bool input = archive.error().kind == evidence::BundleFailure::Kind::Input;
        return fail(input ? Exc::ValueError : Exc::OzraError, std::move(archive.error().message));
    }
    return to_bytes(*archive);
}

}  // namespace ozra::py
