// How the renderer's console commands read their arguments and write their replies. Every
// reader reports failure by its result and never throws, so a handler turns a bad word into
// its usage reply. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/Console.h"

namespace nyra::rhi {

// A switch word: only the one-character text "0" is off; every other text is on.
bool SwitchWordIsOn(std::string_view word);

using core::kLargestCommandReal;

// A real number as strtof reads it: leading white space skipped, the longest prefix that
// forms a number ("1.5x" is 1.5; "nan" and hexadecimal floats are numbers). Empty when no
// character forms a number, for infinity, and beyond +-kLargestCommandReal. A NaN is returned
// for the handler to bound.
std::optional<float> ReadReal(const std::string& word);


// A strict integer: base 10, optional sign, the longest digit prefix ("3x" is 3). Empty when
// no digit is read or the value does not fit 32 bits.
std::optional<int32_t> ReadStrictInt(const std::string& word);

// A lenient integer: the leading number of the text, 0 when there is none; values beyond
// 32 bits are held at the nearest end of the range.
int32_t ReadLenientInt(const std::string& word);

// An unsigned number as strtoul reads it (a leading minus wraps); empty when no digit is read
// or the value is out of range.
std::optional<unsigned long> ReadUnsignedLong(const std::string& word);

// "%f": six decimals, no exponent ("0.010000", "inf", "nan").
std::string FormatReal(float value);

// "<name> = 0" or "<name> = 1".
std::string SwitchReply(std::string_view name, bool value);

} // namespace nyra::rhi
