#pragma once
// A new dict filled with the members of a verdict's dict form (protocol/verdict_members.hpp):
// texts as str, numbers as int, in the order given.
#include <cstdint>
#include <string_view>

#include "failure.hpp"
#include "protocol/verdict_members.hpp"
#include "ref.hpp"
#include "result.hpp"

namespace ozra::py {

class DictMembers final : public protocol::VerdictMemberSink {
public:
    explicit DictMembers(PyObject* dict) : dict_(dict) {}
    bool text(const char* key, std::string_view value) override { return set_str_item(dict_, key, value); }
    bool number(const char* key, std::uint64_t value) override { return set_item(dict_, key, to_int(value)); }

private:
    PyObject* dict_;
};

// `fill(DictMembers&)` gives false when the interpreter failed; its error is then pending.
template <class Fill>
Outcome<Ref> member_dict(Fill&& fill) {
    Outcome<Ref> dict = checked(PyDict_New());
    if (!dict) return dict;
    DictMembers members(dict->get());
    if (!fill(members)) return pending();
    return dict;
}

}  // namespace ozra::py
