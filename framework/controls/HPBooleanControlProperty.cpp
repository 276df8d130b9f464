/*
 * Answers requests for one boolean control in two steps: a lookup inherited from the base class
 * finds the control for the address, then a shared boolean operation does the work. The lookup
 * comes first, so a missing control fails before any size or value is handled.
 */
#include "framework/controls/HPBooleanControlProperty.h"

#include "framework/controls/HPControlPropertyOperations.h"

namespace Ops = HPControlPropertyOperations;

template <typename Owner>
HPBooleanControlProperty<Owner>::HPBooleanControlProperty(Owner* inOwner, const char* inClassName,
                                                          UInt32 inSelector, const char* inPropertyName)
    : HPControlProperty<Owner>(inOwner, inClassName, inSelector, {inSelector}), mPropertyName(inPropertyName)
{
}

template <typename Owner>
bool HPBooleanControlProperty<Owner>::IsSettable(const HPPropertyAddress& inAddress) const
{
    return Ops::BooleanIsSettable(this->RequireControl(inAddress, "IsSettable"));
}

template <typename Owner>
UInt32 HPBooleanControlProperty<Owner>::GetDataSize(const HPPropertyAddress& inAddress) const
{
    // The returned control is not used. The call is made for its failure, so that an address
    // without a control does not report a size.
    this->RequireControl(inAddress, "GetDataSize");
    return Ops::BooleanGetDataSize();
}

template <typename Owner>
void HPBooleanControlProperty<Owner>::GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize,
                                              void* outData) const
{
    // Reading the value needs the typed lookup, while IsSettable and GetDataSize make do with the
    // untyped one.
    const HPBooleanControl& control = this->RequireBooleanControl(inAddress, "GetData");
    Ops::BooleanGetData(this->GetClassName(), mPropertyName, control, ioDataSize, outData);
}

template <typename Owner>
void HPBooleanControlProperty<Owner>::SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize,
                                              const void* inData, const AudioTimeStamp* /*inWhen*/)
{
    HPBooleanControl& control = this->RequireBooleanControl(inAddress, "SetData");
    Ops::BooleanSetData(this->GetClassName(), mPropertyName, control, inDataSize, inData);
}

// The member bodies are in this source file, so another owner type needs its own instantiation
// here to link.
template class HPBooleanControlProperty<HPDevice>;
template class HPBooleanControlProperty<HPStream>;
