/*
 * Buffers incoming PCM bytes and feeds them to an fdk-aac encoder in fixed chunks, handing each
 * access unit it yields to the delegate. The constructor opens and configures the encoder. If that
 * fails, handle_ stays null, and that one pointer is what the other methods test to tell open from
 * closed. The public methods take the same mutex_, so encode() and finish() may come from
 * different threads. After finish() nothing reopens the encoder; a new object is needed.
 */
#include "Audio/FdkAACEncoder.h"

#include "Platform/Log.h"

#include <algorithm>
#include <fdk-aac/aacenc_lib.h>

struct FdkAACEncoder::Handle
{
    HANDLE_AACENCODER encoder = nullptr;
};

FdkAACEncoder::FdkAACEncoder(FdkAACEncoderDelegate* delegate) : FdkAACEncoder(delegate, Settings{}) {}

FdkAACEncoder::FdkAACEncoder(FdkAACEncoderDelegate* delegate, const Settings& settings)
    : delegate_(delegate), settings_(settings)
{
    std::lock_guard lock(mutex_);
    initEncoder();
}

FdkAACEncoder::~FdkAACEncoder()
{
    finish();
}

// Call with mutex_ held, as the constructor does. The encoder lives in a local variable until
// every step has succeeded, so each failure path closes it and leaves handle_, asc_ and
// frameLength_ untouched.
bool FdkAACEncoder::initEncoder()
{
    HANDLE_AACENCODER encoder = nullptr;
    // The 0 asks the library for all its encoder modules, and the 2 is the highest channel count
    // it reserves memory for.
    if (aacEncOpen(&encoder, 0, 2) != AACENC_OK) {
        VLOG_CONSOLE("aac EncOpen failed \n");
        return false;
    }
    struct Param
    {
        AACENC_PARAM param;
        UINT value;
        const char* failure;
    };
    // Applied from top to bottom, stopping at the first one refused. TT_MP4_RAW gives access units
    // without any header, so a decoder needs the configuration from audioSpecificConfig()
    // separately.
    const Param params[] = {
        {AACENC_AOT, static_cast<UINT>(settings_.profile), "aacEncoder_SetParam AACENC_AOT failed \n"},
        {AACENC_GRANULE_LENGTH, static_cast<UINT>(settings_.framelen),
         "aacEncoder_SetParam AACENC_GRANULE_LENGTH failed \n"},
        {AACENC_SAMPLERATE, static_cast<UINT>(settings_.samplerate),
         "aacEncoder_SetParam AACENC_SAMPLERATE failed \n"},
        {AACENC_CHANNELMODE, static_cast<UINT>(settings_.channel),
         "aacEncoder_SetParam AACENC_CHANNELMODE failed \n"},
        {AACENC_CHANNELORDER, 1, "aacEncoder_SetParam AACENC_CHANNELORDER failed \n"},
        {AACENC_BITRATE, static_cast<UINT>(settings_.bitrate),
         "aacEncoder_SetParam AACENC_BITRATE failed \n"},
        {AACENC_TRANSMUX, TT_MP4_RAW, "aacEncoder_SetParam AACENC_TRANSMUX failed \n"},
    };
    for (const Param& p : params) {
        if (aacEncoder_SetParam(encoder, p.param, p.value) != AACENC_OK) {
            VLOG_CONSOLE("{}", p.failure);
            aacEncClose(&encoder);
            return false;
        }
    }
    // A call with null descriptors encodes nothing: it makes the library apply the parameters set
    // above. It has to come before aacEncInfo, which reports the resulting configuration.
    if (aacEncEncode(encoder, nullptr, nullptr, nullptr, nullptr) != AACENC_OK) {
        VLOG_CONSOLE("aacEncEncode aacEncEncode failed \n");
        aacEncClose(&encoder);
        return false;
    }
    AACENC_InfoStruct info{};
    if (aacEncInfo(encoder, &info) != AACENC_OK) {
        VLOG_CONSOLE("aacEncInfo  failed \n");
        aacEncClose(&encoder);
        return false;
    }
    handle_ = std::make_unique<Handle>();
    handle_->encoder = encoder;
    frameLength_ = static_cast<int>(info.frameLength);
    asc_.assign(info.confBuf, info.confBuf + info.confSize);
    VLOG_CONSOLE("fdkaac encoder init successfully");
    return true;
}

// The delegate is called while mutex_ is held, and the mutex is not recursive: gotAACEncodedData
// must not call back into this object.
void FdkAACEncoder::encode(const uint8_t* pcm, size_t length)
{
    std::lock_guard lock(mutex_);
    if (handle_ == nullptr) {
        // Keeping input for an encoder that is not open would only grow the buffer for the whole cast.
        VLOG_CONSOLE("aacEncEncode error \n");
        return;
    }
    if (pcm != nullptr && length > 0)
        pcmData_.insert(pcmData_.end(), pcm, pcm + length);

    // Consumed chunks are counted here and erased once after the loop, so inPtr stays valid and
    // the tail is moved only once. With 5000 bytes buffered, two chunks go out (offset 3840) and
    // 1160 bytes wait for the next call.
    size_t offset = 0;
    uint8_t outBuffer[4096];
    while (pcmData_.size() - offset >= kChunkBytes) {
        void* inPtr = pcmData_.data() + offset;
        INT inIdentifier = IN_AUDIO_DATA;
        INT inSize = static_cast<INT>(kChunkBytes);
        INT inElSize = 2;
        AACENC_BufDesc inDesc{};
        inDesc.numBufs = 1;
        inDesc.bufs = &inPtr;
        inDesc.bufferIdentifiers = &inIdentifier;
        inDesc.bufSizes = &inSize;
        inDesc.bufElSizes = &inElSize;

        std::fill(std::begin(outBuffer), std::end(outBuffer), 0);
        void* outPtr = outBuffer;
        INT outIdentifier = OUT_BITSTREAM_DATA;
        INT outSize = sizeof(outBuffer);
        INT outElSize = 1;
        AACENC_BufDesc outDesc{};
        outDesc.numBufs = 1;
        outDesc.bufs = &outPtr;
        outDesc.bufferIdentifiers = &outIdentifier;
        outDesc.bufSizes = &outSize;
        outDesc.bufElSizes = &outElSize;

        AACENC_InArgs inArgs{};
        // Counted over all channels, not per channel: with the default settings 2 x 480 = 960
        // samples, which at 2 bytes each is the 1920 bytes of one chunk.
        inArgs.numInSamples = settings_.channel * (frameLength_ > 0 ? frameLength_ : settings_.framelen);
        AACENC_OutArgs outArgs{};
        // A chunk that fails is dropped too; retrying it would stall every later chunk.
        offset += kChunkBytes;
        if (aacEncEncode(handle_->encoder, &inDesc, &outDesc, &inArgs, &outArgs) != AACENC_OK) {
            VLOG_CONSOLE("aacEncEncode error \n");
            continue;
        }
        if (outArgs.numOutBytes > 0) {
            if (delegate_ != nullptr)
                delegate_->gotAACEncodedData(outBuffer, static_cast<size_t>(outArgs.numOutBytes));
        } else {
            VLOG_CONSOLE("not get frame ,return");
        }
    }
    pcmData_.erase(pcmData_.begin(), pcmData_.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Safe to repeat: a second call, such as the destructor's, finds handle_ null. Buffered PCM short
// of a full chunk is discarded, not encoded.
void FdkAACEncoder::finish()
{
    std::lock_guard lock(mutex_);
    if (handle_ != nullptr) {
        aacEncClose(&handle_->encoder);
        handle_.reset();
    }
    pcmData_.clear();
}

bool FdkAACEncoder::isOpen() const
{
    std::lock_guard lock(mutex_);
    return handle_ != nullptr;
}

size_t FdkAACEncoder::pendingBytes() const
{
    std::lock_guard lock(mutex_);
    return pcmData_.size();
}

std::vector<uint8_t> FdkAACEncoder::audioSpecificConfig() const
{
    std::lock_guard lock(mutex_);
    // asc_ keeps its bytes after finish(), so the handle decides whether they are still reported.
    return handle_ != nullptr ? asc_ : std::vector<uint8_t>{};
}
