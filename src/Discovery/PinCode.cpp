/*
 * Reverses a PIN into an address by arithmetic, without contacting the receiver. checkedPinToIP is
 * the strict way in: it upper-cases the text, chooses a decoder by length and screens the outcome.
 * Both decoders subtract the number they read from a fixed maximum, split the result into bytes
 * and have the dotted text validated before returning it. They don't test the characters
 * themselves, so unchecked input belongs in checkedPinToIP.
 */
#include "Discovery/PinCode.h"

#include "Toolbox/VorlixGlobal.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>

PinCode::PinCode()
{
    for (char c = 'A'; c <= 'Z'; ++c)
        alphabet_.emplace_back(1, c);
}

// Decoding works without this call too: eightCharPinToIP puts the same two numbers in place of a
// zero.
void PinCode::initMaxComb()
{
    allCharComb_ = 208827064576LL; // 26^8
    allIPComb_ = 4294967296LL;     // 2^32
}

// Gives 26^(n-1), the weight of the first of n letters: 1 for n = 1, 676 for n = 3.
int64_t PinCode::get26Power(int64_t n)
{
    int64_t result = 1;
    for (int64_t i = 1; i < n; ++i)
        result *= 26;
    return result;
}

// The letter's digit value, A = 0 to Z = 25; -1 past the end and for anything else, lower case
// included.
int64_t PinCode::getSpecificCharAtIndex(std::size_t index, const std::string& text) const
{
    if (index >= text.size())
        return -1;
    const std::string one(1, text[index]);
    const auto it = std::find(alphabet_.begin(), alphabet_.end(), one);
    return it == alphabet_.end() ? -1 : static_cast<int64_t>(it - alphabet_.begin());
}

// Reads the letters as a base-26 number and counts down from 26^8 - 1. "AAAAAAAA" is 0, so b =
// 208827064575 % 2^32 = 2668634367, which is 159.16.32.255.
std::optional<std::string> PinCode::eightCharPinToIP(const std::string& code) const
{
    const int64_t allChar = allCharComb_ != 0 ? allCharComb_ : 208827064576LL;
    const int64_t allIp = allIPComb_ != 0 ? allIPComb_ : 4294967296LL;
    const auto n = static_cast<int64_t>(code.size());
    if (n > 13)
        return std::nullopt; // 26^13 would overflow 64 bits
    int64_t value = 0;
    for (int64_t i = 0; i < n; ++i)
        value += getSpecificCharAtIndex(static_cast<std::size_t>(i), code) * get26Power(n - i);
    const int64_t complement = -value - 1;
    const int64_t b = (complement + allChar) % allIp; // remainder takes the dividend's sign
    const auto bits = static_cast<uint32_t>(b);
    const std::string address =
        fmt::format("{}.{}.{}.{}", bits >> 24, (bits >> 16) & 0xFF, (bits >> 8) & 0xFF, bits & 0xFF);
    // More than 8 letters can make b negative. The unsigned cast hides the sign, so b itself is
    // tested.
    if (b < 0 || !VorlixGlobal::isValidIPAddress(address))
        return std::nullopt;
    return address;
}

std::optional<std::string> PinCode::sixNumberPinToIP(const std::string& code,
                                                     std::optional<std::string> mineAddress) const
{
    int64_t n = 0;
    std::size_t i = 0;
    while (i < code.size() && std::isspace(static_cast<unsigned char>(code[i])))
        ++i;
    bool negative = false;
    if (i < code.size() && (code[i] == '-' || code[i] == '+'))
        negative = code[i++] == '-';
    while (i < code.size() && std::isdigit(static_cast<unsigned char>(code[i])) && n < 100000000000LL)
        n = n * 10 + (code[i++] - '0');
    if (negative)
        n = -n;
    const int64_t b = 999999 - n;
    if (!mineAddress)
        mineAddress = VorlixGlobal::getMineIPAddress();
    if (!mineAddress)
        return std::nullopt;
    const std::string& mine = *mineAddress;
    const std::size_t dot1 = mine.find('.');
    const std::size_t dot2 = dot1 == std::string::npos ? std::string::npos : mine.find('.', dot1 + 1);
    if (dot2 == std::string::npos)
        return std::nullopt;
    const std::string address =
        fmt::format("{}.{}.{}.{}", mine.substr(0, dot1), mine.substr(dot1 + 1, dot2 - dot1 - 1),
                    (b % 65536) / 256, b % 256);
    if (!VorlixGlobal::isValidIPAddress(address))
        return std::nullopt;
    return address;
}

std::optional<std::string> PinCode::checkedPinToIP(const std::string& entry,
                                                   std::optional<std::string> mineAddress) const
{
    std::string code = entry;
    std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::toupper(c); });
    std::optional<std::string> address;
    if (code.size() == 6) {
        if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        address = sixNumberPinToIP(code, std::move(mineAddress));
    } else if (code.size() == 8) {
        if (!std::all_of(code.begin(), code.end(), [](unsigned char c) { return c >= 'A' && c <= 'Z'; }))
            return std::nullopt;
        address = eightCharPinToIP(code);
    }
    // Other lengths leave address empty and end here. "ZZZZZZZZ" is the highest code and decodes
    // to 0.0.0.0.
    if (!address || *address == "0.0.0.0")
        return std::nullopt;
    return address;
}
