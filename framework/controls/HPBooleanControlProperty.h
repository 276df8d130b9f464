// The mute and play-through families of control property handlers, over the
// owner kind (HPDevice or HPStream): one boolean control served under its
// own selector ('mute' or 'thru') as a UInt32, 0 or 1. The requests are
// answered by HPControlPropertyOperations' boolean operations; see
// HPControlProperty for the lookups and the missing-control failure.
#pragma once

#include "framework/controls/HPControlProperty.h"

template <typename Owner>
class HPBooleanControlProperty : public HPControlProperty<Owner> {
public:
    bool IsSettable(const HPPropertyAddress& inAddress) const override;
    UInt32 GetDataSize(const HPPropertyAddress& inAddress) const override;
    void GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const override;
    void SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                 const AudioTimeStamp* inWhen) override;

protected:
    // inSelector is both the control's class ID and the one address served;
    // inPropertyName (a literal) names it in the size messages.
    HPBooleanControlProperty(Owner* inOwner, const char* inClassName, UInt32 inSelector,
                             const char* inPropertyName);

private:
    const char* mPropertyName;
};

extern template class HPBooleanControlProperty<HPDevice>;
extern template class HPBooleanControlProperty<HPStream>;
