/*
 * Reads a record either from a stream or from an already parsed Value, and writes it to a Writer
 * or builds a Value from it, by walking the per-field function pointers of a RecordOps table. A
 * record is read either as an object, whose members are matched by key, or as an array, whose
 * elements are matched by position. Readers track the fields they have seen in a 64-bit mask with
 * one bit per field index, so a record can have at most 64 fields. Duplicates fail, and unknown
 * keys are skipped or refused according to ops.unknown.
 */
#include "json/record_engine.hpp"

#include <bit>

namespace ozra::json::detail {

namespace {

// A linear search with same_text over all keys, giving kNoField when no key matches.
std::size_t find_key(const RecordOps& ops, std::string_view key) { return find_field(ops.keys, ops.count, key); }

// After the members were read: the first required member not seen fails; the others take
// none or their default.
Status settle_absent(const RecordOps& ops, std::uint64_t seen, void* out) {
    // Only the fields not seen, in declaration order.
    const std::uint64_t all = ops.count == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << ops.count) - 1;
    // rest &= rest - 1 clears the lowest bit each pass. With all 0b111 and seen 0b010, rest is
    // 0b101, so field 0 and then field 2 are settled.
    for (std::uint64_t rest = all & ~seen; rest != 0; rest &= rest - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(rest));
        if (ops.fields[i].presence == Presence::Required) return failure(missing_field(ops.keys[i]));
        ops.fields[i].absent(out);
    }
    return {};
}

Status object_form(Reader& r, const RecordOps& ops, void* out) {
    std::uint64_t seen = 0;
    bool first = true;
    // Holds the index just after the last field read, so the next member is first tried as the
    // field declared after it.
    std::size_t next = 0;  // members mostly come in declaration order: try that field first
    for (;;) {
        auto more = r.next_key(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        std::size_t i;
        std::string_view key;
        // When no key needs an escape and take_plain_string matches the expected key in the input,
        // the key is never decoded; otherwise it is decoded and compared with the expected key
        // before the full search.
        if (ops.plain_keys && next < ops.count && r.take_plain_string(ops.keys[next])) {
            i = next;
            key = ops.keys[next];
        } else {
            auto text = r.string();
            if (!text) return std::unexpected(text.error());
            key = *text;
            i = next < ops.count && ops.keys[next] == key ? next : find_key(ops, key);
        }
        if (i == kNoField) {
            // A skipped unknown member still needs its colon and its whole value consumed before
            // the next key.
            if (ops.unknown == UnknownKeys::Refuse) return failure(unknown_field(key, ops.keys, ops.count));
            if (auto st = r.colon(); !st) return st;
            if (auto st = r.skip_value(); !st) return st;
            continue;
        }
        const std::uint64_t bit = std::uint64_t{1} << i;
        // The duplicate check comes before the colon, and the bit is set only once the colon was
        // read.
        if (seen & bit) return failure(duplicate_field(ops.keys[i]));
        if (auto st = r.colon(); !st) return st;
        seen |= bit;
        next = i + 1;
        if (auto st = ops.fields[i].read(r, out); !st) return st;
    }
    return settle_absent(ops, seen, out);
}

Status array_form(Reader& r, const RecordOps& ops, void* out, const Expecting& name) {
    bool first = true;
    bool ended = false;
    for (std::size_t i = 0; i < ops.count; ++i) {
        if (!ended) {
            auto more = r.next_element(first);
            if (!more) return std::unexpected(more.error());
            // After the array ends, the remaining fields do not read any more input; each one
            // either takes absent or fails if it is required.
            ended = !*more;
        }
        if (ended) {
            if (ops.fields[i].presence == Presence::Required)
                return failure(invalid_length(i, name.with_elements(ops.count)));
            ops.fields[i].absent(out);
            continue;
        }
        if (auto st = ops.fields[i].read(r, out); !st) return st;
    }
    return {};
}

}  // namespace

std::string Expecting::text() const {
    std::string out(kind);
    out.append(type);
    if (!variant.empty()) out.append("::").append(variant);
    return out;
}

std::string Expecting::with_elements(std::size_t k) const {
    // For the text "struct Point" and k 2, this gives "struct Point with 2 elements".
    return text() + " with " + std::to_string(k) + (k == 1 ? " element" : " elements");
}

Status read_record(Reader& r, const RecordOps& ops, void* out, const Expecting& name) {
    int c = r.peek_ws();
    if (c == kEnd) return std::unexpected(r.peek_error(msg::eof_value));
    if (c != '{' && c != '[') return std::unexpected(r.invalid_type(name.text()));
    const bool object = c == '{';
    // The depth is entered before the opening bracket that peek_ws found is consumed by eat.
    if (auto st = r.enter(); !st) return st;
    r.eat();
    Status st = object ? object_form(r, ops, out) : array_form(r, ops, out, name);
    // The error is passed through fail_inside together with the closing bracket of the form being
    // read.
    if (!st) return fail_inside(r, st.error(), object ? '}' : ']');
    if (auto end = object ? r.end_object() : r.end_array(); !end) return end;
    r.leave();
    return {};
}

Status read_record(const Value& v, const RecordOps& ops, void* out, Source from, const Expecting& name) {
    if (v.is_object()) {
        std::uint64_t seen = 0;
        for (const Member& m : v.as_object()) {
            std::size_t i = find_key(ops, m.key);
            if (i == kNoField) {
                if (ops.unknown == UnknownKeys::Refuse) return failure(unknown_field(m.key, ops.keys, ops.count));
                // No skip is needed here, because the member's value is already parsed.
                continue;
            }
            const std::uint64_t bit = std::uint64_t{1} << i;
            if (seen & bit) return failure(duplicate_field(ops.keys[i]));
            seen |= bit;
            if (auto st = ops.fields[i].read_value(m.value, out, from); !st) return st;
        }
        return settle_absent(ops, seen, out);
    }
    if (v.is_array()) {
        const Value::Array& items = v.as_array();
        for (std::size_t i = 0; i < ops.count; ++i) {
            if (i < items.size()) {
                if (auto st = ops.fields[i].read_value(items[i], out, from); !st) return st;
            } else if (ops.fields[i].presence == Presence::Required) {
                return failure(invalid_length(i, name.with_elements(ops.count)));
            } else {
                ops.fields[i].absent(out);
            }
        }
        // Surplus items fail only after every field has been read; the message depends on whether
        // the Value came from a buffered source.
        if (items.size() > ops.count) {
            if (from == Source::Buffered) return failure(invalid_length(items.size(), "fewer elements in array"));
            return failure(invalid_length(
                items.size(), std::to_string(ops.count) + (ops.count == 1 ? " element" : " elements") + " in sequence"));
        }
        return {};
    }
    return failure(invalid_type(describe(v), name.text()));
}

void write_record(Writer& w, const RecordOps& ops, const void* record) {
    // The canonical writer uses the precomputed key order when there is one; otherwise the members
    // go out in declaration order.
    if (w.canonical() && ops.canonical_order != nullptr) {
        w.begin_ordered_object();
        for (std::size_t k = 0; k < ops.count; ++k) ops.fields[ops.canonical_order[k]].write_member(w, record);
        w.end_object();
        return;
    }
    w.begin_object();
    for (std::size_t i = 0; i < ops.count; ++i) ops.fields[i].write_member(w, record);
    w.end_object();
}

Value record_to_value(const RecordOps& ops, const void* record) {
    Object out;
    for (std::size_t i = 0; i < ops.count; ++i) {
        const FieldOps& f = ops.fields[i];
        // Fields that the writers would leave out are left out of the Value too.
        if (!f.written(record)) continue;
        out.insert(std::string(f.key), f.to_value(record));
    }
    return Value(std::move(out));
}

}  // namespace ozra::json::detail
