/*
 * Turns Value trees and event-style calls into JSON text appended to the caller's buffer. Each
 * begin call pushes a Frame recording whether the container is an array and still empty, so the
 * before_ helpers can add the comma and, when pretty, a line break indented by base depth plus
 * open frames. In canonical mode, an object not marked ordered records one Entry per member: its
 * key is copied into keys_ and its text span in out_ is noted, and canonical_end_object reorders
 * those spans when the object closes. object() instead sorts a Value's members first and writes
 * them through an ordered frame. Nested objects share entries_, keys_ and sorted_ as stacks, each
 * frame remembering where its part starts.
 */
#include "json/writer.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "json/key_order.hpp"
#include "json/canonical.hpp"
#include "json/number_text.hpp"
#include "json/string_scan.hpp"
#include "json/utf8.hpp"

namespace ozra::json {

namespace {

// Copies n bytes; the short copies of keys and values inline, without a call.
inline void copy_bytes(char* to, const char* from, std::size_t n) noexcept {
    // Two words that may overlap cover every length from one word to two.
    const auto ends = [&]<class Word>(Word) {
        // Both words are loaded before either is stored; for n = 11 with 8-byte words, bytes 0 to
        // 7 and 3 to 10 are copied, overlapping on 3 to 7, so all eleven arrive without a byte
        // loop.
        Word head, tail;
        std::memcpy(&head, from, sizeof(Word));
        std::memcpy(&tail, from + n - sizeof(Word), sizeof(Word));
        std::memcpy(to, &head, sizeof(Word));
        std::memcpy(to + n - sizeof(Word), &tail, sizeof(Word));
    };
    if (n > 16) {
        std::memcpy(to, from, n);
    } else if (n >= 8) {
        ends(std::uint64_t{});
    } else if (n >= 4) {
        ends(std::uint32_t{});
    } else if (n > 0) {
        // One to three bytes take three single-byte writes: for n = 3 they hit 0, 1 and 2; for n =
        // 2, 0, 1 and 1; for n = 1, all hit 0. Zero copies nothing.
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

}  // namespace

void append_json_string(std::string& out, std::string_view s) {
    // Position of the first byte needing an escape, or s.size() when there is none.
    std::size_t i = find_string_special(s, 0);
    if (i == s.size()) {  // nothing to escape: one copy between the quotation marks
        // The size the callback is given may exceed the one asked for (libstdc++ 12 hands
        // it the grown capacity): only `size` is relied on.
        const std::size_t at = out.size();
        // Two extra bytes for the quotation marks: appending "cd" to "ab" gives size 6, quotes at
        // 2 and 5, text at 3 and 4.
        const std::size_t size = at + s.size() + 2;
        out.resize_and_overwrite(size, [&](char* p, std::size_t) {
            p[at] = '"';
            copy_bytes(p + at + 1, s.data(), s.size());
            p[size - 1] = '"';
            return size;
        });
        return;
    }
    out.push_back('"');
    std::size_t run = 0;
    // Each turn resumes the scan at run, just past the last escaped byte: for a"b, the first pass
    // appends a and the escape for the quotation mark, and the second finds nothing more, appends
    // b and breaks.
    for (;; i = find_string_special(s, run)) {
        // Plain runs go in whole; only the bytes that need an escape stop the scan.
        out.append(s.data() + run, i - run);
        if (i == s.size()) break;
        char esc[6];
        out.append(esc, static_cast<std::size_t>(put_json_escape(esc, static_cast<unsigned char>(s[i])) - esc));
        run = i + 1;
    }
    out.push_back('"');
}

namespace {

// Integers up to 2^53 are exact doubles, whose ECMAScript form is their decimal digits.
constexpr std::uint64_t kExactIntegers = std::uint64_t{1} << 53;

}  // namespace

// If either key needs a non-byte order, both go to key_less with their orders; otherwise the sort
// prefixes decide, and full keys are compared only when prefixes tie.
bool Writer::entry_less(const Entry& a, const Entry& b) const {
    const std::string_view ka(keys_.data() + a.key_at, a.key_len), kb(keys_.data() + b.key_at, b.key_len);
    if (a.order != KeyOrder::Bytes || b.order != KeyOrder::Bytes) return key_less(ka, a.prefix, a.order, kb, b.prefix, b.order);
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return ka < kb;
}

void Writer::canonical_key(std::string_view k) {
    Frame& f = frames_.back();
    if (!f.empty) {
        // Closes the previous member's span before its comma, so a span holds only key, colon and
        // value and can be moved without its separator.
        entries_.back().end = out_.size();
        out_.push_back(',');
    }
    f.empty = false;
    Entry e;
    // The entry keeps an offset into keys_ rather than a pointer, since keys_ may reallocate as
    // keys arrive; the caller's key need not outlive this call.
    e.key_at = keys_.size();
    e.key_len = k.size();
    e.order = key_order(k);
    e.prefix = key_sort_prefix(k, e.order);
    // Only members directly inside the top-level object, with one frame open, can be left out.
    e.omitted = frames_.size() == 1 && listed(k);
    e.begin = out_.size();
    keys_.append(k);
    entries_.push_back(e);
    append_json_string(out_, k);
    out_.push_back(':');
}

// The members of the object that just closed are entries_[base..], their text in out_ in
// the order written, comma-separated: unless already in strictly increasing key order with
// none left out, rewrite them sorted.
void Writer::canonical_end_object() {
    const Frame& f = frames_.back();
    const std::size_t base = f.entries_base;
    const std::size_t count = entries_.size() - base;
    if (count == 0) return;
    // Already strictly increasing with nothing omitted means the bytes in out_ are final; strict
    // order also rules out a repeated key.
    bool in_order = !entries_[base].omitted;
    for (std::size_t i = base + 1; i < entries_.size() && in_order; ++i)
        in_order = !entries_[i].omitted && entry_less(entries_[i - 1], entries_[i]);
    if (!in_order) {
        order_.resize(count);
        for (std::size_t i = 0; i < count; ++i) order_[i] = static_cast<std::uint32_t>(base + i);
        auto less = [&](std::uint32_t a, std::uint32_t b) { return entry_less(entries_[a], entries_[b]); };
        if (count <= 24) {
            for (std::size_t i = 1; i < count; ++i) {
                std::uint32_t x = order_[i];
                std::size_t j = i;
                // Shifts larger indexes right until x's place is found; strict less keeps equal
                // keys in arrival order.
                for (; j > 0 && less(x, order_[j - 1]); --j) order_[j] = order_[j - 1];
                order_[j] = x;
            }
        } else {
            std::sort(order_.begin(), order_.end(), less);
        }
        scratch_.clear();
        for (std::size_t i = 0; i < count; ++i) {
            const Entry& e = entries_[order_[i]];
            // Sorted neighbours that are not strictly ordered hold equal keys; which should win
            // depends on the value the caller meant, so both are still emitted and the output is
            // reported incomplete.
            if (i + 1 < count && !less(order_[i], order_[i + 1])) complete_ = false;  // a key written twice
            if (e.omitted) continue;
            if (!scratch_.empty()) scratch_.push_back(',');
            // Spans are gathered in scratch_ because the rewrite below overwrites that same region
            // of out_.
            scratch_.append(out_, e.begin, e.end - e.begin);
        }
        // Truncates to the first member's start, just after the opening brace, then appends the
        // sorted members.
        out_.resize(entries_[base].begin);
        out_.append(scratch_);
    }
    // Drops this object's entries and keys, so the enclosing object's entries are again at the
    // ends of the stacks.
    entries_.resize(base);
    keys_.resize(f.keys_base);
}

void Writer::newline_indent(std::size_t depth) {
    out_.push_back('\n');
    // At base depth 1, a member of one open object gets two units.
    for (std::size_t i = 0; i < depth; ++i) out_.append(unit_);
}

void Writer::before_element() {
    Frame& f = frames_.back();
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    // Depth counts open frames, so a top-level array's elements sit one unit deeper than
    // base_depth_.
    if (pretty_) newline_indent(base_depth_ + frames_.size());
}

void Writer::before_key() {
    Frame& f = frames_.back();
    if (!f.empty) out_.push_back(',');
    f.empty = false;
    if (pretty_) newline_indent(base_depth_ + frames_.size());
}

void Writer::after_key() {
    if (pretty_)
        out_.append(": ");
    else
        out_.push_back(':');
}

void Writer::key(std::string_view k) {
    // Unordered canonical objects record the member for sorting; compact keys without specials
    // take the single-write path; the rest are escaped.
    if (canonical_ && !frames_.back().ordered) return canonical_key(k);
    if (!pretty_ && find_string_special(k, 0) == k.size()) return compact_plain_key(k);
    before_key();
    append_json_string(out_, k);
    after_key();
}

void Writer::spaced_or_sorted_plain_key(std::string_view k) {
    if (canonical_ && !frames_.back().ordered) return canonical_key(k);
    before_key();
    out_.push_back('"');
    out_.append(k);
    out_.push_back('"');
    after_key();
}

void Writer::compact_plain_key(std::string_view k) {
    Frame& f = frames_.back();
    const bool comma = !f.empty;
    f.empty = false;
    const std::size_t at = out_.size();
    // Three bytes beyond the key, two quotation marks and the colon: key id after an earlier
    // member needs 1 + 2 + 3 = 6 bytes, ,"id":.
    const std::size_t size = at + (comma ? 1 : 0) + k.size() + 3;
    // Only `size` is relied on: libstdc++ 12 may hand the callback a larger one.
    out_.resize_and_overwrite(size, [&](char* p, std::size_t) {
        char* q = p + at;
        if (comma) *q++ = ',';
        *q++ = '"';
        copy_bytes(q, k.data(), k.size());
        q += k.size();
        q[0] = '"';
        q[1] = ':';
        return size;
    });
}

void Writer::begin_object() {
    before_value();
    out_.push_back('{');
    // Fields are array false, empty true, ordered false, then the current sizes of entries_ and
    // keys_, marking where this object's canonical records begin.
    frames_.push_back(Frame{false, true, false, static_cast<std::uint32_t>(entries_.size()), keys_.size()});
}

void Writer::begin_ordered_object() {
    begin_object();
    // Set only in canonical mode; elsewhere the frame behaves as begin_object's.
    frames_.back().ordered = canonical_;
}

void Writer::begin_array() {
    before_value();
    out_.push_back('[');
    frames_.push_back(Frame{true, true, false, 0, 0});
}

void Writer::end_object() {
    if (canonical_ && !frames_.back().ordered) {
        // The last member's span was not closed by a following comma, so it ends here, before the
        // brace.
        if (!frames_.back().empty) entries_.back().end = out_.size();
        canonical_end_object();
        frames_.pop_back();
        out_.push_back('}');
        return;
    }
    bool empty = frames_.back().empty;
    // The frame is popped before indenting, so the closing bracket lines up with the parent; an
    // empty container stays {} on one line.
    frames_.pop_back();
    if (pretty_ && !empty) newline_indent(base_depth_ + frames_.size());
    out_.push_back('}');
}

void Writer::end_array() {
    bool empty = frames_.back().empty;
    frames_.pop_back();
    if (pretty_ && !empty) newline_indent(base_depth_ + frames_.size());
    out_.push_back(']');
}

void Writer::null() {
    before_value();
    out_.append("null");
}

void Writer::boolean(bool b) {
    before_value();
    out_.append(b ? "true" : "false");
}

void Writer::u64(std::uint64_t n) {
    before_value();
    // Above 2^53 the integer goes through a double: 9007199254740993 rounds to 9007199254740992
    // and is written in ECMAScript form; 2^53 and below keep their digits.
    if (canonical_ && n > kExactIntegers)
        append_ecmascript(out_, static_cast<double>(n));
    else
        append_u64(out_, n);
}

void Writer::i64(std::int64_t n) {
    before_value();
    if (canonical_ && (n > static_cast<std::int64_t>(kExactIntegers) || n < -static_cast<std::int64_t>(kExactIntegers)))
        append_ecmascript(out_, static_cast<double>(n));
    else
        append_i64(out_, n);
}

void Writer::f64(double d) {
    before_value();
    if (!canonical_) {
        append_double(out_, d);
    } else if (std::isfinite(d)) {
        append_ecmascript(out_, d);
    } else {
        // JSON has no form for NaN or infinity, so null holds the place and the output is reported
        // incomplete.
        complete_ = false;
        out_.append("null");
    }
}

void Writer::value(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: null(); break;
        case Value::Kind::Bool: boolean(v.as_bool()); break;
        case Value::Kind::U64: u64(v.as_u64()); break;
        case Value::Kind::I64: i64(v.as_i64()); break;
        case Value::Kind::F64: f64(v.as_f64()); break;
        case Value::Kind::String: string(v.as_string()); break;
        case Value::Kind::Array:
            begin_array();
            for (const Value& e : v.as_array()) value(e);
            end_array();
            break;
        case Value::Kind::Object: object(v.as_object()); break;
    }
}

void Writer::object(const Object& o) {
    // canonical_object refuses only objects with repeated keys; those are written in member order,
    // then sorted and flagged at end_object.
    if (canonical_ && canonical_object(o)) return;
    begin_object();
    for (const Member& m : o) {
        key(m.key);
        value(m.value);
    }
    end_object();
}

// Canonical: the members put in key order before they are written, so that the object
// is written once, in place. False, with nothing written, when two members share a key
// (an object that keeps repeats): end_object() then settles it, as for any object.
bool Writer::canonical_object(const Object& o) {
    if (sorted_.capacity() == 0) sorted_.reserve(32);  // under the allocator's large-request size
    // sorted_ is a stack shared by nested calls: this object's members occupy base onward, and
    // nested objects push above them and truncate back.
    const std::size_t base = sorted_.size();
    bool wide = false;
    for (const Member& m : o) {
        sorted_.push_back(SortedMember{key_sort_prefix(m.key), &m});
        // One key needing UTF-16 order switches the whole object to the UTF-16 comparison, so
        // every pair uses one order.
        wide = wide || needs_utf16_order(m.key);
    }
    const auto first = sorted_.begin() + static_cast<std::ptrdiff_t>(base);
    const auto last = sorted_.end();
    if (wide) {
        std::sort(first, last, [](const SortedMember& a, const SortedMember& b) {
            return utf16_key_less(a.member->key, b.member->key);
        });
    } else {
        // Byte order: the prefixes settle every pair whose first eight bytes differ.
        const auto less = [](const SortedMember& a, const SortedMember& b) {
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            return a.member->key < b.member->key;
        };
        std::sort(first, last, less);
    }
    // Only an object keeping repeats can hold equal keys; after sorting they are adjacent, and any
    // such pair undoes the pushes.
    if (o.repeats() && std::adjacent_find(first, last, [](const SortedMember& a, const SortedMember& b) {
                           return a.member->key == b.member->key;
                       }) != last) {
        sorted_.resize(base);
        return false;
    }
    begin_ordered_object();
    // Indexes rather than iterators, because nested canonical_object calls push onto sorted_ and
    // may reallocate it.
    for (std::size_t i = base; i < sorted_.size(); ++i) {
        const Member& m = *sorted_[i].member;
        // Left-out keys are skipped here, as begin_ordered_object requires, so the ordered frame
        // never sees them.
        if (leaves_out(m.key)) continue;
        key(m.key);
        value(m.value);
    }
    // An ordered frame takes end_object's non-sorting branch.
    end_object();
    sorted_.resize(base);
    return true;
}

void write_value(std::string& out, const Value& v) {
    Writer w(out);
    w.value(v);
}

void write_value_pretty(std::string& out, const Value& v, std::size_t depth) {
    // The first value itself gets no indentation; its members start at depth plus one unit.
    Writer w(out, depth);
    w.value(v);
}

std::string to_json_text(const Value& v) {
    std::string out;
    write_value(out, v);
    return out;
}

}  // namespace ozra::json
