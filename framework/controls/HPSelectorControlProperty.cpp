/*
 * Implements the selector requests once for both owner kinds and for whichever family the handler
 * was built with. The family says which selector means the current item, the list or a name; the
 * base finds the control, and the shared selector operations combine the two.
 */
#include "framework/controls/HPSelectorControlProperty.h"

namespace Ops = HPControlPropertyOperations;

// The family is held by reference, so a temporary passed here would leave mFamily dangling. Its
// current-item selector also serves as the control's class ID.
template <typename Owner>
HPSelectorControlProperty<Owner>::HPSelectorControlProperty(Owner* inOwner, const char* inClassName,
                                                            const Ops::SelectorFamily& inFamily)
    : HPControlProperty<Owner>(
          inOwner, inClassName, inFamily.mCurrent,
          {inFamily.mCurrent, inFamily.mList, inFamily.mName, inFamily.mNonLocalizedName, inFamily.mCFName}),
      mFamily(inFamily)
{
}

template <typename Owner>
bool HPSelectorControlProperty<Owner>::IsSettable(const HPPropertyAddress& inAddress) const
{
    return Ops::SelectorIsSettable(mFamily, inAddress, this->RequireControl(inAddress, "IsSettable"));
}

template <typename Owner>
UInt32 HPSelectorControlProperty<Owner>::GetDataSize(const HPPropertyAddress& inAddress) const
{
    // Unlike the volume size, this one is worked out from the control, so the typed lookup is
    // needed even here.
    return Ops::SelectorGetDataSize(mFamily, inAddress, this->RequireSelectorControl(inAddress, "GetDataSize"));
}

template <typename Owner>
void HPSelectorControlProperty<Owner>::GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize,
                                               void* outData) const
{
    const HPSelectorControl& control = this->RequireSelectorControl(inAddress, "GetData");
    Ops::SelectorGetData(this->GetClassName(), mFamily, inAddress, control, ioDataSize, outData);
}

template <typename Owner>
void HPSelectorControlProperty<Owner>::SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize,
                                               const void* inData, const AudioTimeStamp* /*inWhen*/)
{
    HPSelectorControl& control = this->RequireSelectorControl(inAddress, "SetData");
    // The time stamp stops here and does not delay the change.
    Ops::SelectorSetData(this->GetClassName(), mFamily, inAddress, control, inDataSize, inData);
}

// Instantiates the members for the two owner kinds; the header's extern declarations rely on these
// lines.
template class HPSelectorControlProperty<HPDevice>;
template class HPSelectorControlProperty<HPStream>;
