#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Turns the PIN code a receiver shows into its dotted IPv4 address: 8 capital letters
// encode the whole address, 6 digits the last two bytes within this machine's /16.
class PinCode
{
public:
    PinCode();

    void initMaxComb();

    std::optional<std::string> eightCharPinToIP(const std::string& code) const;
    // mineAddress: this machine's IPv4 address; nullopt asks the system.
    std::optional<std::string> sixNumberPinToIP(const std::string& code,
                                                std::optional<std::string> mineAddress = std::nullopt) const;
    static int64_t get26Power(int64_t n);
    int64_t getSpecificCharAtIndex(std::size_t index, const std::string& text) const;

    // What the connect flow uses: 6 characters must all be digits and 8 all letters (the
    // entry is upper-cased first); the unusable address 0.0.0.0 is refused as well.
    std::optional<std::string> checkedPinToIP(const std::string& entry,
                                              std::optional<std::string> mineAddress = std::nullopt) const;

    int64_t allCharComb() const { return allCharComb_; }
    int64_t allIPComb() const { return allIPComb_; }

private:
    std::vector<std::string> alphabet_;
    int64_t allCharComb_ = 0;
    int64_t allIPComb_ = 0;
};
