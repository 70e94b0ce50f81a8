// One read on a receiver's control port: split into lines, each matched by keyword and its
// JSON read, as the connect flow does.
#include "Discovery/ControlAnswer.h"

#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    for (const auto& line : splitControlAnswer(bytes)) {
        switch (classifyControlAnswerLine(line)) {
        case ControlAnswerKind::ProductType:
            (void)parseProductTypeLine(line);
            break;
        case ControlAnswerKind::Name:
            (void)parseServerIdentityLine(line);
            break;
        default:
            break;
        }
    }
    return 0;
}
