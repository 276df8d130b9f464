// The shape every control property handler shares, whatever its family and
// owner kind: it serves a fixed list of selectors on every channel and
// section (channel and section wildcards), finds its control by the
// family's class ID and the request's channel and section through its
// owner's lookups, and starts every message with its class name
// ("HPDeviceMuteProperty::GetData: ..."). The family templates
// HPLevelControlProperty, HPBooleanControlProperty and
// HPSelectorControlProperty answer the requests; the named handlers
// (HPDeviceVolumeProperty, HPStreamMuteProperty, ...) only give the owner
// kind, the family and their name.
//
// The untyped lookup is the owner's GetControl: a device's also reaches the
// controls of its streams for a non-zero channel (HPDevice::GetControl), a
// stream's sees its own controls only. The typed lookups filter it by kind.
//
// A handler keeps no state besides its owner and this description; it runs
// on the host thread of the request and takes no lock. Instantiated for
// HPDevice and HPStream.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

#include "framework/controls/HPControlPropertyBase.h"

class HPControl;
class HPLevelControl;
class HPBooleanControl;
class HPSelectorControl;

template <typename Owner>
class HPControlProperty : public HPControlPropertyBase<Owner> {
public:
    // The untyped lookup, so that the question never depends on the
    // control's kind. No control is the silent 'who?' that makes the
    // property unknown.
    bool IsActive(const HPPropertyAddress& inAddress) const override;
    UInt32 GetNumberAddressesImplemented() const override;
    // Fills outAddress for an index below the count; leaves it alone
    // otherwise.
    void GetImplementedAddressByIndex(UInt32 inIndex, HPPropertyAddress& outAddress) const override;

protected:
    static constexpr std::size_t kMaxSelectors = 5;

    // inClassName (a literal) starts every message; inSelectors, at most
    // kMaxSelectors, are the implemented addresses in index order, where a 0
    // stands for a selector the family lacks and is skipped.
    HPControlProperty(Owner* inOwner, const char* inClassName, UInt32 inControlClassID,
                      std::initializer_list<UInt32> inSelectors);

    const char* GetClassName() const { return mClassName; }

    // The control at the request's channel and section, found untyped or by
    // kind; none writes "<class>::<inOperation>: no such control" and throws
    // 'who?'.
    const HPControl& RequireControl(const HPPropertyAddress& inAddress, const char* inOperation) const;
    HPLevelControl& RequireLevelControl(const HPPropertyAddress& inAddress, const char* inOperation) const;
    HPBooleanControl& RequireBooleanControl(const HPPropertyAddress& inAddress, const char* inOperation) const;
    HPSelectorControl& RequireSelectorControl(const HPPropertyAddress& inAddress, const char* inOperation) const;

private:
    const char* mClassName;
    UInt32 mControlClassID;
    std::array<UInt32, kMaxSelectors> mSelectors{};
    UInt32 mNumberSelectors = 0;
};

extern template class HPControlProperty<HPDevice>;
extern template class HPControlProperty<HPStream>;
