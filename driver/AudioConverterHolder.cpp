/*
 * Manages one converter reference over its lifetime: Set replaces or clears it, Convert passes one
 * buffer through it, and the destructor disposes of whatever is left. Convert reads the reference
 * without a lock, so the caller must keep Set from running at the same time.
 */
#include "driver/AudioConverterHolder.h"

#include "platform/AudioHardware.h"
#include "support/ThreadRole.h"
#include "support/Zent_LWE_OSStatus.h"

namespace Zent {
namespace CA {
namespace HALPlugIn {
namespace Orvel {

AudioConverterHolder::AudioConverterHolder() : mConverter(nullptr) {}

AudioConverterHolder::~AudioConverterHolder()
{
    if (mConverter != nullptr) {
        AudioConverterDispose(mConverter);
    }
}

void AudioConverterHolder::Set(const AudioStreamBasicDescription* inSource,
                               const AudioStreamBasicDescription* inDestination)
{
    KESTRO_ASSERT_NOT_IO_CYCLE();
    if (mConverter != nullptr) {
        AudioConverterDispose(mConverter);
        // Cleared before AudioConverterNew can fail, so that a throw below leaves null here and
        // the destructor does not dispose of the same converter twice.
        mConverter = nullptr;
    }
    if ((inSource != nullptr) && (inDestination != nullptr)) {
        AudioConverterRef theConverter = nullptr;
        OSStatus theError = AudioConverterNew(inSource, inDestination, &theConverter);
        if (theError != 0) {
            throw Zent::LWE::OSStatus(theError);
        }
        mConverter = theConverter;
    }
}

OSStatus AudioConverterHolder::Convert(UInt32 inInputSize, const void* inInput, UInt32& ioOutputSize,
                                       void* outOutput) const
{
    if (mConverter == nullptr) {
        return kAudioHardwareIllegalOperationError;
    }
    return AudioConverterConvertBuffer(mConverter, inInputSize, inInput, &ioOutputSize, outOutput);
}

}  // namespace Orvel
}  // namespace HALPlugIn
}  // namespace CA
}  // namespace Zent
