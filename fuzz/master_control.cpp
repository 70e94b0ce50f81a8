// The receiver's master-control stream, read by read as the session reads it: cut into lines,
// each line told by its dispatch word, and every value of it read through the accessors the
// screen uses.
#include "ConnectSucceedView/MasterControlLineReader.h"
#include "ConnectSucceedView/MasterControlMessage.h"
#include "support/FuzzInput.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MasterControlLineReader reader;
    ReadCutter reads(data, size);
    for (auto piece = reads.next(); !piece.empty(); piece = reads.next()) {
        const MasterControlLineReader::Result read = reader.feed(piece.data(), piece.size());
        if (reader.pendingSize() > MasterControlLineReader::kMaxPending)
            __builtin_trap();
        for (const std::string& line : read.pieces) {
            if (line.empty())
                __builtin_trap();
            const MasterControlMessage message = MasterControlMessage::parse(line);
            (void)MasterControlMessage::word(message.kind());
            for (auto it = message.object().cbegin(); it != message.object().cend(); ++it) {
                const QByteArray key = it.key().toUtf8();
                (void)message.has(key.constData());
                (void)message.integer(key.constData());
                (void)message.string(key.constData());
                (void)message.boolean(key.constData());
            }
        }
    }
    return 0;
}
