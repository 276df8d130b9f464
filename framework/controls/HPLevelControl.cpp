/*
 * Translates between the decibel or scalar values clients use and the one raw integer a concrete
 * control stores. Reads take the raw value through the curve, and writes take the client's value
 * through the curve to a raw one, so both views stay consistent without a cached copy.
 */
#include "framework/controls/HPLevelControl.h"

HPLevelControl::HPLevelControl(UInt32 inClassID, UInt32 inChannel, UInt8 inSection, HPControlOwner* inOwner)
    : HPControl(kLevelControlBaseClassID, inClassID, inChannel, inSection, inOwner)
{
}

HPLevelControl::~HPLevelControl() = default;

// The curve works in Float64; Float32 arguments are widened before each call
// and results narrowed after it.

Float32 HPLevelControl::GetMinimumDBValue() const { return static_cast<Float32>(mVolumeCurve.GetMinimumDB()); }

Float32 HPLevelControl::GetMaximumDBValue() const { return static_cast<Float32>(mVolumeCurve.GetMaximumDB()); }

Float32 HPLevelControl::GetDBValue() const { return static_cast<Float32>(mVolumeCurve.ConvertRawToDB(GetRawValue())); }

void HPLevelControl::SetDBValue(Float32 inDBValue)
{
    // The raw value is an integer, so a level between two raw steps cannot be kept and may read
    // back slightly different.
    SetRawValue(mVolumeCurve.ConvertDBToRaw(static_cast<Float64>(inDBValue)));
}

Float32 HPLevelControl::GetScalarValue() const
{
    return static_cast<Float32>(mVolumeCurve.ConvertRawToScalar(GetRawValue()));
}

void HPLevelControl::SetScalarValue(Float32 inScalarValue)
{
    SetRawValue(mVolumeCurve.ConvertScalarToRaw(static_cast<Float64>(inScalarValue)));
}

Float32 HPLevelControl::ConverScalarValueToDBValue(Float32 inScalarValue) const
{
    // Goes straight from scalar to decibels without GetRawValue, so the current setting plays no
    // part.
    return static_cast<Float32>(mVolumeCurve.ConvertScalarToDB(static_cast<Float64>(inScalarValue)));
}

Float32 HPLevelControl::ConverDBValueToScalarValue(Float32 inDBValue) const
{
    return static_cast<Float32>(mVolumeCurve.ConvertDBToScalar(static_cast<Float64>(inDBValue)));
}

SInt32 HPLevelControl::GetRawValue() const { return 0; }

// Until a subclass overrides this, SetDBValue and SetScalarValue run the conversion and then
// change nothing.
void HPLevelControl::SetRawValue(SInt32 /*inRawValue*/) {}
