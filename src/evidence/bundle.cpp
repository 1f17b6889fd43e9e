/*
 * Builds an evidence bundle as a ustar archive returned in memory. assemble_evidence_bundle first
 * rewrites every receipt line compactly and refuses empty input or refused caller file names. It
 * then works in a scratch folder: it stages the caller's verifier, fills a bundle folder through
 * BundleFolder in a fixed order, archives that folder and reads the archive back. BundleFailure's
 * kind separates bad input from system errors, and the scratch folder is removed when its
 * ScratchDir is dropped.
 */
#include "evidence/bundle.hpp"

#include "evidence/bundle_readme.hpp"
#include "evidence/receipt_lines.hpp"
#include "evidence/ustar_writer.hpp"
#include "evidence/verify_script.hpp"
#include "json/writer.hpp"
#include "platform/bytes.hpp"
#include "platform/files.hpp"
#include "platform/path.hpp"
#include "platform/scratch_dir.hpp"
#include "platform/white_space.hpp"

namespace ozra::evidence {
namespace {

using platform::join_path;
using Status = std::expected<void, BundleError>;

using platform::as_bytes;

// A key file's content: the key without surrounding white space, then one line feed.
std::string key_line(std::string_view key) {
    // For example "  abc\r\n" becomes "abc\n", since CR and LF are Unicode White_Space.
    std::string line(platform::trim_unicode_white_space(key));
    line += '\n';
    return line;
}

// Writes the bundle's files into one folder.
class BundleFolder {
public:
    // Names are joined under dir_, so each error reports the full path.
    explicit BundleFolder(std::string dir) : dir_(std::move(dir)) {}

    Status create_folder(std::string_view name) const {
        const std::string path = join_path(dir_, name);
        if (auto created = platform::create_directories(path); !created) {
            return std::unexpected(bundle_io_error(path, std::move(created.error())));
        }
        return {};
    }

    Status write(std::string_view name, std::span<const std::uint8_t> bytes) const {
        const std::string path = join_path(dir_, name);
        if (auto written = platform::write_file(path, bytes); !written) {
            return std::unexpected(bundle_io_error(path, std::move(written.error())));
        }
        return {};
    }
    Status write(std::string_view name, std::string_view text) const { return write(name, as_bytes(text)); }

    // The file is written before its mode is set; a failed write returns before any mode change.
    Status write_executable(std::string_view name, std::span<const std::uint8_t> bytes) const {
        if (auto written = write(name, bytes); !written) return written;
        const std::string path = join_path(dir_, name);
        if (auto set = platform::set_mode(path, 0755); !set) {
            return std::unexpected(bundle_io_error(path, std::move(set.error())));
        }
        return {};
    }

private:
    std::string dir_;
};

// The optional files between the verifier and the generated texts, in writing order.
Status write_transparency_files(const BundleFolder& folder, const BundleRequest& request) {
    // One checkpoint is written as "checkpoint"; two are written as "checkpoint.0" and
    // "checkpoint.1". A line feed is added only when missing.
    for (std::size_t k = 0; k < request.checkpoints.size(); ++k) {
        std::string note = request.checkpoints[k];
        if (!note.ends_with('\n')) note += '\n';
        const std::string name = request.checkpoints.size() == 1 ? "checkpoint" : "checkpoint." + std::to_string(k);
        if (auto written = folder.write(name, note); !written) return written;
    }
    if (request.log_public_key) {
        if (auto written = folder.write("log_public_key", key_line(*request.log_public_key)); !written) return written;
    }
    if (!request.witness_keys.empty()) {
        std::string keys;
        // Each witness key goes on its own line, trimmed.
        for (const std::string& key : request.witness_keys) keys += key_line(key);
        if (auto written = folder.write("witness_keys", keys); !written) return written;
    }
    if (request.rekor_proof) {
        if (auto written = folder.write("rekor_proof.json", *request.rekor_proof); !written) return written;
    }
    return {};
}

Status write_caller_files(const BundleFolder& folder, const BundleRequest& request) {
    // Names go through bundle_file_name; refuse_bundle_names has already screened them in
    // assemble_evidence_bundle.
    for (const NamedFile& proof : request.timestamp_proofs) {
        if (auto written = folder.write(bundle_file_name(proof.name), proof.bytes); !written) return written;
    }
    // The attachments folder is created only when there is at least one attachment.
    if (!request.attachments.empty()) {
        if (auto created = folder.create_folder("attachments"); !created) return created;
    }
    for (const NamedFile& attachment : request.attachments) {
        const std::string name = "attachments/" + bundle_file_name(attachment.name);
        if (auto written = folder.write(name, attachment.bytes); !written) return written;
    }
    return {};
}

// The receipts as read, each rewritten compact and followed by a line feed.
struct ReceiptsFile {
    std::string jsonl;
    std::uint64_t count = 0;
};

// Fills `bundle_dir` with the bundle's files. `staged_verifier` is the caller's verifier
// program copied into the scratch folder, when one was given.
Status build_bundle(const std::string& bundle_dir, const ReceiptsFile& receipts, const BundleRequest& request,
                    const std::optional<std::string>& staged_verifier) {
    // The staged verifier must still exist; this is checked before any bundle folder is created.
    if (staged_verifier && !platform::stat_path(*staged_verifier)) {
        return std::unexpected(BundleError{VerifierNotFound{*staged_verifier}});
    }
    if (auto created = platform::create_directories(bundle_dir); !created) {
        return std::unexpected(bundle_io_error(bundle_dir, std::move(created.error())));
    }
    const BundleFolder folder(bundle_dir);

    // The file holds exactly the string the affidavit below hashes, so the recorded digest matches
    // the file.
    if (auto written = folder.write("receipts.jsonl", receipts.jsonl); !written) return written;
    if (auto written = folder.write("public_key", key_line(request.operator_public_key)); !written) return written;
    if (staged_verifier) {
        // The staged copy is read back and written into the bundle as an executable
        // ozra-verify-cli.
        auto program = platform::read_file(*staged_verifier);
        if (!program) return std::unexpected(bundle_io_error(*staged_verifier, std::move(program.error())));
        if (auto written = folder.write_executable("ozra-verify-cli", as_bytes(program->bytes)); !written) {
            return written;
        }
    }
    if (auto written = write_transparency_files(folder, request); !written) return written;
    if (auto written = write_caller_files(folder, request); !written) return written;
    if (request.affidavit) {
        // Hashes receipts.jsonl and counts the same receipts that were written above.
        const std::string affidavit = render_affidavit(*request.affidavit, receipts.jsonl, receipts.count);
        if (auto written = folder.write("AFFIDAVIT.md", affidavit); !written) return written;
    }
    if (request.compliance_report) {
        if (auto written = folder.write("compliance_report.json", *request.compliance_report); !written) return written;
    }
    // The flags come from the same request fields that decided which files were written above.
    const VerifyScriptFlags flags{staged_verifier.has_value(), request.checkpoints.size(),
                                  request.log_public_key.has_value(), !request.witness_keys.empty()};
    if (auto written = folder.write_executable("VERIFY.sh", as_bytes(render_verify_script(flags))); !written) {
        return written;
    }
    const bool has_checkpoints = !request.checkpoints.empty();
    // README.txt is written last; its result is the result of the whole build.
    const std::string readme = render_bundle_readme(receipts.count, staged_verifier.has_value(), has_checkpoints);
    return folder.write("README.txt", readme);
}

// Bad caller input, kept apart from system errors by Kind.
std::unexpected<BundleFailure> input_failure(std::string message) {
    return std::unexpected(BundleFailure{BundleFailure::Kind::Input, std::move(message)});
}

// `step` already ends with ": ", so it is joined to `detail` directly.
std::unexpected<BundleFailure> system_failure(std::string_view step, const std::string& detail) {
    return std::unexpected(BundleFailure{BundleFailure::Kind::System, std::string(step) + detail});
}

}  // namespace

std::expected<std::string, BundleFailure> assemble_evidence_bundle(std::string_view receipts_jsonl,
                                                                   const BundleRequest& request) {
    // Each receipt is written out as soon as it is read; a receipt this system read always
    // writes.
    ReceiptsFile receipts;
    // The input's size is reserved as a first guess for the rewritten output.
    receipts.jsonl.reserve(receipts_jsonl.size());
    // Called once per receipt, in input order; the writer appends the compact JSON to
    // receipts.jsonl.
    auto read = visit_receipt_lines(receipts_jsonl, [&](records::ActionReceipt&& receipt) {
        json::Writer writer(receipts.jsonl);
        records::write_action_receipt_json(writer, receipt);
        receipts.jsonl += '\n';
        ++receipts.count;
    });
    if (!read) {
        return input_failure("receipts_jsonl line " + std::to_string(read.error().line) + ": " + read.error().message);
    }
    if (receipts.count == 0) {
        return input_failure("receipts_jsonl contains no receipts; refusing to build an empty evidence bundle");
    }
    // Names are screened before the scratch folder exists, so refused input writes nothing to
    // disk.
    if (auto refused = refuse_bundle_names(request.timestamp_proofs, request.attachments)) {
        return input_failure(std::move(*refused));
    }

    // Everything below lives in the scratch folder, removed when `scratch` is dropped.
    auto scratch = platform::ScratchDir::create("ozra-bundle-");
    if (!scratch) return system_failure("evidence bundle scratch dir: ", scratch.error().display());
    std::optional<std::string> staged_verifier;
    if (request.verifier) {
        // The verifier is staged under a fixed name inside the scratch folder and then copied into
        // the bundle by build_bundle.
        staged_verifier = join_path(scratch->path(), "verifier-to-vendor");
        if (auto staged = platform::write_file(*staged_verifier, *request.verifier); !staged) {
            return system_failure("stage vendored verifier: ", staged.error().display());
        }
    }
    const std::string bundle_dir = join_path(scratch->path(), "bundle");
    if (auto built = build_bundle(bundle_dir, receipts, request, staged_verifier); !built) {
        // Errors from build_bundle, including a missing staged verifier, are reported as system
        // failures.
        return system_failure("assemble evidence bundle: ", built.error().message());
    }
    const std::string archive_path = join_path(scratch->path(), "bundle.tar");
    // The archive is written beside the bundle folder, not inside it.
    if (auto archived = write_ustar_archive(bundle_dir, archive_path); !archived) {
        return system_failure("tar evidence bundle: ", archived.error().message());
    }
    auto archive = platform::read_file(archive_path);
    if (!archive) return system_failure("read evidence bundle tar: ", archive.error().display());
    // The bytes are moved out before `scratch` is dropped and the archive file removed with it.
    return std::move(archive->bytes);
}

}  // namespace ozra::evidence
