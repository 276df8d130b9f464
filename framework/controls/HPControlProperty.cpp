#include "framework/controls/HPControlProperty.h"

#include "framework/HPDevice.h"
#include "framework/HPStream.h"
#include "framework/controls/HPBooleanControl.h"
#include "framework/controls/HPControlPropertyOperations.h"
#include "framework/controls/HPLevelControl.h"
#include "framework/controls/HPSelectorControl.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"

namespace {

template <typename ControlType>
ControlType& Require(ControlType* inControl, const char* inClassName, const char* inOperation)
{
    if (inControl == nullptr) {
        HPControlPropertyOperations::ThrowNoSuchControl(inClassName, inOperation);
    }
    return *inControl;
}

}  // namespace

template <typename Owner>
HPControlProperty<Owner>::HPControlProperty(Owner* inOwner, const char* inClassName, UInt32 inControlClassID,
                                            std::initializer_list<UInt32> inSelectors)
    : HPControlPropertyBase<Owner>(inOwner), mClassName(inClassName), mControlClassID(inControlClassID)
{
    for (UInt32 selector : inSelectors) {
        if (selector != 0 && mNumberSelectors < kMaxSelectors) {
            mSelectors[mNumberSelectors++] = selector;
        }
    }
}

template <typename Owner>
bool HPControlProperty<Owner>::IsActive(const HPPropertyAddress& inAddress) const
{
    const HPControl* control = this->GetOwner()->GetControl(mControlClassID, inAddress.mChannel, inAddress.mSection);
    if (control == nullptr) {
        CAThrow(kAudioHardwareUnknownPropertyError);
    }
    return control->IsActive();
}

template <typename Owner>
UInt32 HPControlProperty<Owner>::GetNumberAddressesImplemented() const
{
    return mNumberSelectors;
}

template <typename Owner>
void HPControlProperty<Owner>::GetImplementedAddressByIndex(UInt32 inIndex, HPPropertyAddress& outAddress) const
{
    if (inIndex < mNumberSelectors) {
        outAddress = HPPropertyAddress::AllChannelsAndSections(mSelectors[inIndex]);
    }
}

template <typename Owner>
const HPControl& HPControlProperty<Owner>::RequireControl(const HPPropertyAddress& inAddress,
                                                          const char* inOperation) const
{
    return Require(this->GetOwner()->GetControl(mControlClassID, inAddress.mChannel, inAddress.mSection),
                   mClassName, inOperation);
}

template <typename Owner>
HPLevelControl& HPControlProperty<Owner>::RequireLevelControl(const HPPropertyAddress& inAddress,
                                                              const char* inOperation) const
{
    return Require(this->GetOwner()->GetLevelControl(mControlClassID, inAddress.mChannel, inAddress.mSection),
                   mClassName, inOperation);
}

template <typename Owner>
HPBooleanControl& HPControlProperty<Owner>::RequireBooleanControl(const HPPropertyAddress& inAddress,
                                                                  const char* inOperation) const
{
    return Require(this->GetOwner()->GetBooleanControl(mControlClassID, inAddress.mChannel, inAddress.mSection),
                   mClassName, inOperation);
}

template <typename Owner>
HPSelectorControl& HPControlProperty<Owner>::RequireSelectorControl(const HPPropertyAddress& inAddress,
                                                                    const char* inOperation) const
{
    return Require(this->GetOwner()->GetSelectorControl(mControlClassID, inAddress.mChannel, inAddress.mSection),
                   mClassName, inOperation);
}

template class HPControlProperty<HPDevice>;
template class HPControlProperty<HPStream>;
