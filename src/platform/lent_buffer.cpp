/*
 * Lends one of three process-wide strings per BufferSlot: an atomic flag, claimed by exchange,
 * lets only one LentString hold a slot, and any other gets its own string instead.
 */
#include "platform/lent_buffer.hpp"

#include <array>
#include <atomic>

namespace ozra::platform {
namespace {

struct Slot {
    std::string text;
    std::atomic<bool> lent{false};
};

Slot& slot_of(BufferSlot slot) {
    static auto* slots = new std::array<Slot, 3>();  // never destroyed: outlives every call
    return (*slots)[static_cast<std::size_t>(slot)];
}

}  // namespace

LentString::LentString(BufferSlot slot) : text_(&own_) {
    Slot& s = slot_of(slot);
    if (s.lent.exchange(true)) return;
    s.text.clear();
    text_ = &s.text;
    lent_ = &s.lent;
}

LentString::~LentString() {
    if (lent_ == nullptr) return;
    // Swapping with an empty string frees the capacity, which clear would keep.
    if (text_->capacity() > kKeptCapacity) std::string().swap(*text_);
    lent_->store(false);
}

}  // namespace ozra::platform
