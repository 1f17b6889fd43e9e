#pragma once
// Decimal text of numbers: the writer's layout for doubles, the ECMAScript layout that
// canonical bytes use, and integers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ozra::json {

void append_u64(std::string& out, std::uint64_t n);
void append_i64(std::string& out, std::int64_t n);

// The writer's layout: shortest round-trip digits, plain for decimal exponents -5..15 with
// at least one digit after the point (1.0, 0.00001, 1000000000000000.0), otherwise
// d.ddde+X / d.ddde-X (1e+16, 1.5e-7). Negative zero is -0.0. A value that is not finite
// is written null.
void append_double(std::string& out, double d);
std::string double_text(double d);

// ECMAScript Number::toString, as RFC 8785 lays out numbers: plain for 1e-6 <= |d| < 1e21
// without a fraction for integral values, otherwise exponent form (1e+21, 1e-7); -0 is 0.
// The value must be finite.
void append_ecmascript(std::string& out, double d);

// The same layout for the number 0.DIGITS x 10^point: `digits` (at most 17) are its
// shortest round-trip digits, the first not 0, the last not 0 (the digits
// append_ecmascript finds itself).
void append_ecmascript_digits(std::string& out, bool negative, std::string_view digits, int point);

// The two above written at `at`, which has room for kNumberTextMax bytes; they return the
// end of what they wrote.
inline constexpr std::size_t kNumberTextMax = 32;
char* write_ecmascript(char* at, double d);
char* write_ecmascript_digits(char* at, bool negative, std::string_view digits, int point);
// The same, for callers that can offer 32 readable bytes past every digit and
// kNumberTextPaddedMax writable bytes at `at`: no call to memcpy for a few digits.
inline constexpr std::size_t kNumberTextPaddedMax = kNumberTextMax + 32;
char* write_ecmascript_digits_padded(char* at, bool negative, std::string_view digits, int point);

}  // namespace ozra::json
