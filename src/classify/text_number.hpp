#pragma once
// The number a text stands for, where it stands for one: amounts that callers report as
// text ("$1,234.50", "100 USD", "v1000") and condition values of policies.
//
// The reading keeps the text's digits and its point and drops every other character
// (currency signs, thousands separators, units). That is only sound while dropping cannot
// change the meaning, so a text has no numeric reading when it holds
//   - a minus sign before its first digit ("-5" is negative, not 5),
//   - an exponent letter between digits ("1e3" is a thousand, not 13),
//   - a comma followed by exactly one or two digits that are the text's last digits
//     ("5.000,00" and "1,5" use a decimal comma; "1,000" reads as 1000),
//   - more than one point,
// and none when no digit is kept. A caller then keeps the text as it is.
#include <optional>
#include <string_view>

namespace ozra::classify {

std::optional<double> numeric_reading(std::string_view text);

// The same reading with every sign dropped, as policy conditions read texts: a minus after
// the first digit is dropped like any other mark ("5-3" reads as 53), and the result is
// never negative. The checks above still apply ("-5" and "1e3" have no reading).
std::optional<double> unsigned_numeric_reading(std::string_view text);

}  // namespace ozra::classify
