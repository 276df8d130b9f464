// The owner kind's part of a control property handler (HPControlProperty):
// the handler base of that kind and the owner pointer. A device's control
// handlers are device property handlers (HPDeviceProperty); a stream's are
// plain handlers that keep their stream. The owner is not owned; it
// outlives the handler.
#pragma once

#include "framework/HPDeviceProperty.h"
#include "framework/HPProperty.h"

class HPDevice;
class HPStream;

template <typename Owner>
class HPControlPropertyBase;

template <>
class HPControlPropertyBase<HPDevice> : public HPDeviceProperty {
public:
    explicit HPControlPropertyBase(HPDevice* inDevice) : HPDeviceProperty(inDevice) {}

    HPDevice* GetOwner() const { return mDevice; }
};

template <>
class HPControlPropertyBase<HPStream> : public HPProperty {
public:
    explicit HPControlPropertyBase(HPStream* inStream) : mStream(inStream) {}

    HPStream* GetOwner() const { return mStream; }
    HPStream* GetStream() const { return mStream; }

private:
    HPStream* mStream;  // not owned; outlives the handler
};
