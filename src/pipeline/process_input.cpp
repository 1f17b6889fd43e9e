/*
 * Reads the host's ProcessInput JSON, including the anchor setting it carries. The AnchorSetting
 * codec checks the value's kind, then hands off to the shared unit-variant reader. A number or an
 * array is refused as an invalid type, expected "variant identifier". parse_process_input wraps
 * read_process_input_json's failure as a call failure.
 */
#include "pipeline/process_input.hpp"

#include <utility>

#include "platform/bytes.hpp"

namespace ozra::json {

namespace {
constexpr detail::EnumInfo kAnchorSettings = detail::enum_info<pipeline::AnchorSetting>();
constexpr std::string_view kVariantIdentifier = "variant identifier";
}  // namespace

Status codec<pipeline::AnchorSetting>::read(Reader& r, pipeline::AnchorSetting& out) {
    const int c = r.peek_ws();
    // The end of input gets past this check, so read_unit_variant reports it in its own words.
    if (c != kEnd && c != '"' && c != '{') return std::unexpected(r.invalid_type(kVariantIdentifier));
    auto i = detail::read_unit_variant(r, kAnchorSettings);
    if (!i) return std::unexpected(i.error());
    // The index is cast straight to the enumerator, so the names must keep the enum's declared
    // order.
    out = static_cast<pipeline::AnchorSetting>(*i);
    return {};
}

Status codec<pipeline::AnchorSetting>::read(const Value& v, pipeline::AnchorSetting& out, Source from) {
    if (!v.is_string() && !v.is_object()) return failure(invalid_type(describe(v), kVariantIdentifier));
    auto i = detail::read_unit_variant(v, kAnchorSettings, from);
    if (!i) return std::unexpected(i.error());
    out = static_cast<pipeline::AnchorSetting>(*i);
    return {};
}

}  // namespace ozra::json

namespace ozra::pipeline {

std::expected<ProcessInput, json::Error> read_process_input_json(std::span<const std::uint8_t> bytes) {
    return json::read_document<ProcessInput>(platform::as_text(bytes), json::Input::Bytes, kProcessInputNestingLimit);
}

std::expected<ProcessInput, CallFailure> parse_process_input(std::span<const std::uint8_t> bytes) {
    auto input = read_process_input_json(bytes);
    if (!input) return std::unexpected(CallFailure{true, "parse ProcessInput: " + input.error().text()});
    return std::move(*input);
}

}  // namespace ozra::pipeline
