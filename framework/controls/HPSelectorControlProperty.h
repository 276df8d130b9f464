// The data-source and clock-source families of control property handlers,
// over the owner kind (HPDevice or HPStream): a selector control served as
// its current item, its item list and its item names (see
// HPControlPropertyOperations::SelectorFamily). The requests are answered by
// HPControlPropertyOperations' selector operations; see HPControlProperty
// for the lookups and the missing-control failure.
#pragma once

#include "framework/controls/HPControlProperty.h"
#include "framework/controls/HPControlPropertyOperations.h"

template <typename Owner>
class HPSelectorControlProperty : public HPControlProperty<Owner> {
public:
    bool IsSettable(const HPPropertyAddress& inAddress) const override;
    UInt32 GetDataSize(const HPPropertyAddress& inAddress) const override;
    void GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const override;
    void SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                 const AudioTimeStamp* inWhen) override;

protected:
    // inFamily (of static storage) gives the control's class ID (its current
    // item's selector) and the addresses served: current, list, name, the
    // non-localized name where the family has one, and the CF name.
    HPSelectorControlProperty(Owner* inOwner, const char* inClassName,
                              const HPControlPropertyOperations::SelectorFamily& inFamily);

private:
    const HPControlPropertyOperations::SelectorFamily& mFamily;
};

extern template class HPSelectorControlProperty<HPDevice>;
extern template class HPSelectorControlProperty<HPStream>;
