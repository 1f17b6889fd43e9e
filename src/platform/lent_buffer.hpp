#pragma once
// Process-wide text buffers lent to one user at a time, for the large temporaries of a call
// (a long text argument's code points and its UTF-8, canonical bytes on their way to
// Python). Their
// memory stays with the process between calls: a call over a megabyte of text would
// otherwise fault in fresh pages for each such buffer, and the allocator, handing the
// freed megabytes back to the system at once, makes the next call do the same; that costs
// more than the work itself. A buffer past kKeptCapacity is released when it comes back.
// What a buffer holds means nothing between loans; nothing is read from it before it is
// written.
#include <atomic>
#include <cstddef>
#include <string>

namespace ozra::platform {

enum class BufferSlot : unsigned char { CodePoints, ArgumentText, CanonicalText };

inline constexpr std::size_t kKeptCapacity = std::size_t{16} << 20;

class LentString {
public:
    // The slot's buffer, emptied; a buffer of its own while the slot's is lent out.
    explicit LentString(BufferSlot slot);
    ~LentString();
    LentString(const LentString&) = delete;
    LentString& operator=(const LentString&) = delete;

    std::string& text() { return *text_; }

private:
    std::string own_;
    std::string* text_;
    std::atomic<bool>* lent_ = nullptr;  // the slot's flag, when its buffer is the one lent
};

}  // namespace ozra::platform
