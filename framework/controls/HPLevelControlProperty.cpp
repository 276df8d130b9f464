/*
 * Implements the volume requests once for both owner kinds. A request finds the control through
 * the base class's lookups, which take the method's name, and then passes it with the address to
 * the shared volume operations.
 */
#include "framework/controls/HPLevelControlProperty.h"

#include "framework/controls/HPControlPropertyOperations.h"
#include "platform/AudioHardware.h"

namespace Ops = HPControlPropertyOperations;

// The scalar selector is passed twice: first as the control's class ID, then as one of the five
// addresses served.
template <typename Owner>
HPLevelControlProperty<Owner>::HPLevelControlProperty(Owner* inOwner, const char* inClassName)
    : HPControlProperty<Owner>(inOwner, inClassName, kAudioDevicePropertyVolumeScalar,
                               {kAudioDevicePropertyVolumeScalar, kAudioDevicePropertyVolumeDecibels,
                                kAudioDevicePropertyVolumeRangeDecibels, kAudioDevicePropertyVolumeScalarToDecibels,
                                kAudioDevicePropertyVolumeDecibelsToScalar})
{
}

template <typename Owner>
bool HPLevelControlProperty<Owner>::IsSettable(const HPPropertyAddress& inAddress) const
{
    // The base depends on Owner, so its members must be reached through this-> to be found at all.
    return Ops::VolumeIsSettable(inAddress, this->RequireControl(inAddress, "IsSettable"));
}

template <typename Owner>
UInt32 HPLevelControlProperty<Owner>::GetDataSize(const HPPropertyAddress& inAddress) const
{
    // Kept for its failure on a missing control; the size comes from the address alone.
    this->RequireControl(inAddress, "GetDataSize");
    return Ops::VolumeGetDataSize(inAddress);
}

template <typename Owner>
void HPLevelControlProperty<Owner>::GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize,
                                            void* outData) const
{
    const HPLevelControl& control = this->RequireLevelControl(inAddress, "GetData");
    Ops::VolumeGetData(this->GetClassName(), inAddress, control, ioDataSize, outData);
}

template <typename Owner>
void HPLevelControlProperty<Owner>::SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize,
                                            const void* inData, const AudioTimeStamp* /*inWhen*/)
{
    HPLevelControl& control = this->RequireLevelControl(inAddress, "SetData");
    Ops::VolumeSetData(this->GetClassName(), inAddress, control, inDataSize, inData);
}

// The member definitions live in this source file, so another owner kind needs its own
// instantiation here.
template class HPLevelControlProperty<HPDevice>;
template class HPLevelControlProperty<HPStream>;
