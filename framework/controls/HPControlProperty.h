// A control property handler: one template over the owner kind (HPDevice or
// HPStream) and the control family (HPControlPropertyOperations'
// LevelFamily, BooleanFamily or SelectorFamily). It serves the family's
// selectors on every channel and section (channel and section wildcards),
// finds the family's control by the request's channel and section through
// the owner's lookups, and answers through the family's operations with its
// class name at the start of every message ("HPDeviceMuteProperty::GetData:
// ..."). The ten named handlers (HPDeviceVolumeProperty,
// HPStreamMuteProperty, ...) are thin subclasses that give the owner kind,
// the family and their name.
//
// The untyped lookup (the owner's GetControl) answers IsActive, IsSettable,
// and GetDataSize where the family needs no kind; the typed one
// (GetLevelControl, GetBooleanControl or GetSelectorControl) the rest. A
// device's GetControl also reaches the controls of its streams for a
// non-zero channel (HPDevice::GetControl); a stream's sees its own controls
// only. A missing control writes "<class>::<operation>: no such control"
// and throws 'who?'; IsActive throws it silently, so that the property looks
// unknown.
//
// A handler keeps no state besides its owner and its description; it runs
// on the host thread of the request and takes no lock.
#pragma once

#include "framework/controls/HPControlPropertyBase.h"
#include "framework/controls/HPControlPropertyOperations.h"

template <typename Owner, typename Family>
class HPControlProperty : public HPControlPropertyBase<Owner> {
public:
    using Control = typename Family::Control;

    bool IsActive(const HPPropertyAddress& inAddress) const override;
    bool IsSettable(const HPPropertyAddress& inAddress) const override;
    UInt32 GetDataSize(const HPPropertyAddress& inAddress) const override;
    void GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const override;
    // The time stamp is not used.
    void SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                 const AudioTimeStamp* inWhen) override;
    UInt32 GetNumberAddressesImplemented() const override;
    // Fills outAddress for an index below the count; leaves it alone
    // otherwise.
    void GetImplementedAddressByIndex(UInt32 inIndex, HPPropertyAddress& outAddress) const override;

protected:
    // inClassName is a literal; inFamily is one of the family constants.
    HPControlProperty(Owner* inOwner, const char* inClassName, const Family& inFamily);

private:
    const HPControl& RequireControl(const HPPropertyAddress& inAddress, const char* inOperation) const;
    Control& RequireFamilyControl(const HPPropertyAddress& inAddress, const char* inOperation) const;

    const char* mClassName;
    const Family& mFamily;
    HPControlPropertyOperations::Addresses mAddresses;
};

// The volume, mute and play-through, and data-source and clock-source
// handlers of an owner kind.
template <typename Owner>
using HPLevelControlProperty = HPControlProperty<Owner, HPControlPropertyOperations::LevelFamily>;
template <typename Owner>
using HPBooleanControlProperty = HPControlProperty<Owner, HPControlPropertyOperations::BooleanFamily>;
template <typename Owner>
using HPSelectorControlProperty = HPControlProperty<Owner, HPControlPropertyOperations::SelectorFamily>;

extern template class HPControlProperty<HPDevice, HPControlPropertyOperations::LevelFamily>;
extern template class HPControlProperty<HPDevice, HPControlPropertyOperations::BooleanFamily>;
extern template class HPControlProperty<HPDevice, HPControlPropertyOperations::SelectorFamily>;
extern template class HPControlProperty<HPStream, HPControlPropertyOperations::LevelFamily>;
extern template class HPControlProperty<HPStream, HPControlPropertyOperations::BooleanFamily>;
extern template class HPControlProperty<HPStream, HPControlPropertyOperations::SelectorFamily>;
