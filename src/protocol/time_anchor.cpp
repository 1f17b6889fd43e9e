#include "protocol/time_anchor.hpp"

namespace ozra::protocol {

std::expected<std::string, std::string> verify_time_anchor(const records::TimeAnchor&, std::string_view) {
    return std::unexpected(std::string("time anchors cannot be verified by this build"));
}

}  // namespace ozra::protocol
