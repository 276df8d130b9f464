/*
 * Serves one control family's selectors for a device or a stream. A request is resolved to a
 * control by the family's first selector plus the channel and section of the address, and the
 * family's operations then do the work on it. Sizes and values are not interpreted here. The
 * lookup is repeated on each request, so no control pointer is kept between calls.
 */
#include "framework/controls/HPControlProperty.h"

#include "framework/HPDevice.h"
#include "framework/HPStream.h"
#include "framework/controls/HPBooleanControl.h"
#include "framework/controls/HPLevelControl.h"
#include "framework/controls/HPSelectorControl.h"
#include "platform/AudioHardware.h"
#include "support/CAException.h"

namespace Ops = HPControlPropertyOperations;

namespace {

// Turns a lookup result into a reference, so callers need no null test. This depends on
// ThrowNoSuchControl not returning, as the dereference follows directly.
template <typename ControlType>
ControlType& Require(ControlType* inControl, const char* inClassName, const char* inOperation)
{
    if (inControl == nullptr) {
        Ops::ThrowNoSuchControl(inClassName, inOperation);
    }
    return *inControl;
}

// The typed lookup of a family's control kind.
HPLevelControl* FindControl(const HPControlOwner& inOwner, UInt32 inClassID, const HPPropertyAddress& inAddress,
                            const HPLevelControl*)
{
    // The selector in inAddress plays no part in the search. A family can serve several selectors
    // for one control, and the class ID passed in identifies that control.
    return inOwner.GetLevelControl(inClassID, inAddress.mChannel, inAddress.mSection);
}

HPBooleanControl* FindControl(const HPControlOwner& inOwner, UInt32 inClassID, const HPPropertyAddress& inAddress,
                              const HPBooleanControl*)
{
    return inOwner.GetBooleanControl(inClassID, inAddress.mChannel, inAddress.mSection);
}

HPSelectorControl* FindControl(const HPControlOwner& inOwner, UInt32 inClassID, const HPPropertyAddress& inAddress,
                               const HPSelectorControl*)
{
    return inOwner.GetSelectorControl(inClassID, inAddress.mChannel, inAddress.mSection);
}

}  // namespace

// The address list is computed once, at construction. Its first selector doubles as the class ID
// in all the control lookups below, so the order of the list matters.
template <typename Owner, typename Family>
HPControlProperty<Owner, Family>::HPControlProperty(Owner* inOwner, const char* inClassName, const Family& inFamily)
    : HPControlPropertyBase<Owner>(inOwner),
      mClassName(inClassName),
      mFamily(inFamily),
      mAddresses(Ops::AddressesOf(inFamily))
{
}

template <typename Owner, typename Family>
bool HPControlProperty<Owner, Family>::IsActive(const HPPropertyAddress& inAddress) const
{
    // Any kind of control will do here, as IsActive belongs to HPControl. A missing one raises the
    // unknown-property error directly and does not go through Require.
    const HPControl* control =
        this->GetOwner()->GetControl(mAddresses.mSelectors[0], inAddress.mChannel, inAddress.mSection);
    if (control == nullptr) {
        CAThrow(kAudioHardwareUnknownPropertyError);
    }
    return control->IsActive();
}

template <typename Owner, typename Family>
bool HPControlProperty<Owner, Family>::IsSettable(const HPPropertyAddress& inAddress) const
{
    return Ops::IsSettable(mFamily, inAddress, RequireControl(inAddress, "IsSettable"));
}

template <typename Owner, typename Family>
UInt32 HPControlProperty<Owner, Family>::GetDataSize(const HPPropertyAddress& inAddress) const
{
    // Chosen at compile time, so the branch not taken is never instantiated and a family needs to
    // provide just the GetDataSize form that it uses.
    if constexpr (Family::kDataSizeNeedsKind) {
        return Ops::GetDataSize(mFamily, inAddress, RequireFamilyControl(inAddress, "GetDataSize"));
    } else {
        // Called for its exception alone: the size does not depend on the control, but an address
        // without one must still fail.
        RequireControl(inAddress, "GetDataSize");
        return Ops::GetDataSize(mFamily, inAddress);
    }
}

template <typename Owner, typename Family>
void HPControlProperty<Owner, Family>::GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize,
                                               void* outData) const
{
    // A control of another kind at this address counts as missing, because the typed lookup
    // returns null for it.
    const Control& control = RequireFamilyControl(inAddress, "GetData");
    Ops::GetData(mFamily, mClassName, inAddress, control, ioDataSize, outData);
}

template <typename Owner, typename Family>
void HPControlProperty<Owner, Family>::SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize,
                                               const void* inData, const AudioTimeStamp* /*inWhen*/)
{
    Control& control = RequireFamilyControl(inAddress, "SetData");
    Ops::SetData(mFamily, mClassName, inAddress, control, inDataSize, inData);
}

template <typename Owner, typename Family>
UInt32 HPControlProperty<Owner, Family>::GetNumberAddressesImplemented() const
{
    return mAddresses.mCount;
}

template <typename Owner, typename Family>
void HPControlProperty<Owner, Family>::GetImplementedAddressByIndex(UInt32 inIndex, HPPropertyAddress& outAddress) const
{
    // An index past the end leaves outAddress unchanged and reports no error. With a count of 2,
    // indexes 0 and 1 are written and index 2 does nothing.
    if (inIndex < mAddresses.mCount) {
        // The address covers all channels and sections, so listing a selector does not promise
        // that a control exists on a given channel. That is decided when a request looks it up.
        outAddress = HPPropertyAddress::AllChannelsAndSections(mAddresses.mSelectors[inIndex]);
    }
}

template <typename Owner, typename Family>
const HPControl& HPControlProperty<Owner, Family>::RequireControl(const HPPropertyAddress& inAddress,
                                                                  const char* inOperation) const
{
    return Require(this->GetOwner()->GetControl(mAddresses.mSelectors[0], inAddress.mChannel, inAddress.mSection),
                   mClassName, inOperation);
}

template <typename Owner, typename Family>
auto HPControlProperty<Owner, Family>::RequireFamilyControl(const HPPropertyAddress& inAddress,
                                                            const char* inOperation) const -> Control&
{
    // This null pointer is never read. Its static type selects the FindControl overload, and with
    // it the typed lookup for the family.
    const Control* kind = nullptr;
    return Require(FindControl(*this->GetOwner(), mAddresses.mSelectors[0], inAddress, kind), mClassName, inOperation);
}

// Two owner kinds times three families. The member bodies are in this source file, so a new
// combination must be added to this list.
template class HPControlProperty<HPDevice, Ops::LevelFamily>;
template class HPControlProperty<HPDevice, Ops::BooleanFamily>;
template class HPControlProperty<HPDevice, Ops::SelectorFamily>;
template class HPControlProperty<HPStream, Ops::LevelFamily>;
template class HPControlProperty<HPStream, Ops::BooleanFamily>;
template class HPControlProperty<HPStream, Ops::SelectorFamily>;
