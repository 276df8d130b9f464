// The volume family of control property handlers, over the owner kind
// (HPDevice or HPStream): the level control ('volm') seen as its scalar and
// decibel values ('volm', 'vold'), its decibel range ('vdb#') and the
// scalar/decibel conversions of its curve ('v2db', 'db2v'). The requests
// are answered by HPControlPropertyOperations' volume operations; see
// HPControlProperty for the lookups and the missing-control failure.
#pragma once

#include "framework/controls/HPControlProperty.h"

template <typename Owner>
class HPLevelControlProperty : public HPControlProperty<Owner> {
public:
    // 'volm' and 'vold' follow the control; the range and the conversions
    // cannot be set.
    bool IsSettable(const HPPropertyAddress& inAddress) const override;
    UInt32 GetDataSize(const HPPropertyAddress& inAddress) const override;
    void GetData(const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const override;
    void SetData(const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                 const AudioTimeStamp* inWhen) override;

protected:
    HPLevelControlProperty(Owner* inOwner, const char* inClassName);
};

extern template class HPLevelControlProperty<HPDevice>;
extern template class HPLevelControlProperty<HPStream>;
