/*
 * Checks how a PIN code turns into an IPv4 address, first on hand-picked values and then against
 * Python on random codes. Eight letters encode a whole address, while six digits give only the
 * last two octets and take the first two from the machine's own address. checkedPinToIP adds the
 * rules for what may be entered on top of the two conversions.
 */
#include "Discovery/PinCode.h"

#include <QProcess>
#include <QStringList>
#include <gtest/gtest.h>
#include <random>

namespace {

PinCode makePinCode()
{
    // The tests get their object here, so that initMaxComb has run before the first conversion.
    PinCode pin;
    pin.initMaxComb();
    return pin;
}

// An independent oracle in Python's big integers.
const char* kOracle = R"PY(
import sys
for line in sys.stdin:
    code, mine = line.split()
    if len(code) == 8:
        v = 0
        for ch in code:
            v = v * 26 + (ord(ch) - 65 if 'A' <= ch <= 'Z' else -1)
        b = (26 ** 8 - 1 - v) % (2 ** 32)
        print("%d.%d.%d.%d" % (b >> 24, (b >> 16) & 255, (b >> 8) & 255, b & 255))
    else:
        b = 999999 - int(code)
        p = mine.split(".")
        print("%s.%s.%d.%d" % (p[0], p[1], (b % 65536) // 256, b % 256))
)PY";

} // namespace

TEST(PinCode, KnownVectors)
{
    const PinCode pin = makePinCode();
    // The address is the largest code value minus the entered one, modulo 2^32. Eight Z are the
    // largest, 26^8 - 1, and give 0; eight A leave 208827064575, whose low 32 bits are 2668634367,
    // or 159.16.32.255. Six digits count down from 999999, and 999999 mod 65536 is 16959 = 66 *
    // 256 + 63.
    EXPECT_EQ(pin.eightCharPinToIP("ZZZZZZZZ"), std::optional<std::string>("0.0.0.0"));
    EXPECT_EQ(pin.eightCharPinToIP("AAAAAAAA"), std::optional<std::string>("159.16.32.255"));
    EXPECT_EQ(pin.sixNumberPinToIP("999999", std::string("192.168.7.9")),
              std::optional<std::string>("192.168.0.0"));
    EXPECT_EQ(pin.sixNumberPinToIP("000000", std::string("192.168.7.9")),
              std::optional<std::string>("192.168.66.63"));
    // The argument counts places from 1, so 3 gives 26 squared; 0 gives 1 as well.
    EXPECT_EQ(PinCode::get26Power(1), 1);
    EXPECT_EQ(PinCode::get26Power(0), 1);
    EXPECT_EQ(PinCode::get26Power(3), 676);
    EXPECT_EQ(pin.getSpecificCharAtIndex(0, "a"), -1);
    EXPECT_EQ(pin.getSpecificCharAtIndex(0, "Z"), 25);
    EXPECT_EQ(pin.getSpecificCharAtIndex(0, "7"), -1);
}

TEST(PinCode, ConnectFlowRefusesMalformedCodesAndTheNullAddress)
{
    const PinCode pin = makePinCode();
    const std::string mine = "10.20.30.40";
    const struct
    {
        const char* entry;
        std::optional<std::string> address;
    } cases[] = {
        {"ZZZZZZZZ", std::nullopt},           // 0.0.0.0 is never connected to
        {"zzzzzzzy", std::string("0.0.0.1")}, // upper-cased first
        {"ABC12345", std::nullopt},           // 8 characters must be letters
        {"12345A", std::nullopt},             // 6 characters must be digits
        {"12 345", std::nullopt},
        {"999999", std::string("10.20.0.0")},
        {"1234567", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pin.checkedPinToIP(c.entry, mine), c.address) << c.entry;
}

TEST(PinCode, SixDigitsNeedAnAddressOfOurOwn)
{
    const PinCode pin = makePinCode();
    EXPECT_EQ(pin.sixNumberPinToIP("123456", std::string("")), std::nullopt);
    EXPECT_EQ(pin.sixNumberPinToIP("123456", std::string("garbage")), std::nullopt);
}

TEST(PinCode, MatchesABigIntegerOracle)
{
    const PinCode pin = makePinCode();
    // The fixed seed gives the same inputs on every run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<int> letter(0, 25);
    std::uniform_int_distribution<int> digit(0, 9);
    std::uniform_int_distribution<int> octet(0, 255);
    std::vector<std::pair<std::string, std::string>> inputs;
    for (int i = 0; i < 2000; ++i) {
        std::string code;
        std::string mine = std::to_string(octet(rng)) + "." + std::to_string(octet(rng)) + ".1.2";
        if (i % 2 == 0) {
            for (int k = 0; k < 8; ++k)
                code.push_back(static_cast<char>('A' + letter(rng)));
        } else {
            for (int k = 0; k < 6; ++k)
                code.push_back(static_cast<char>('0' + digit(rng)));
        }
        inputs.emplace_back(code, mine);
    }
    QProcess python;
    python.start("python3", QStringList{"-c", kOracle});
    ASSERT_TRUE(python.waitForStarted());
    QByteArray input;
    for (const auto& [code, mine] : inputs)
        input += QByteArray::fromStdString(code + " " + mine + "\n");
    python.write(input);
    // Closing the channel ends the script's loop over standard input; without it Python would wait
    // for more and never finish.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished(30000));
    const QList<QByteArray> lines = python.readAllStandardOutput().split('\n');
    // At least, not exactly: the newline after the last answer leaves one empty entry at the end.
    ASSERT_GE(lines.size(), static_cast<qsizetype>(inputs.size()));
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& [code, mine] = inputs[i];
        const auto ours = code.size() == 8 ? pin.eightCharPinToIP(code) : pin.sixNumberPinToIP(code, mine);
        ASSERT_TRUE(ours.has_value()) << code;
        EXPECT_EQ(*ours, lines[static_cast<qsizetype>(i)].toStdString()) << code << " " << mine;
    }
}
