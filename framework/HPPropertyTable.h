// The properties an object answers itself, one row per selector. A row says
// everything about its property: where it exists, its size, whether it is
// settable, how its data is read and written, and the constant's name the
// size messages print. The five request operations of a device or a stream
// are this table's operations; whatever no row claims goes to the handlers
// registered on the object (HPPropertyObject).
//
// A derived object (a concrete device) declares its own rows in a table
// chained to its base's; a row of the derived table shadows a base row of
// the same selector. Rows receive the object as TObject (HPDevice, HPStream):
// they call its public operations.
//
// The order of checks in GetPropertyData is the same for every row: the
// size (unless the row's data is a C string), then the row's own check, then
// the data pointer, and only then is anything computed or written.
//
// Tables are constant after construction; requests arrive on host client
// threads and take no lock.
#pragma once

#include <cstdio>
#include <span>

#include "framework/HPPropertyAddress.h"
#include "framework/HPPropertyObject.h"
#include "framework/HPPropertyRow.h"
#include "platform/AudioHardware.h"
#include "platform/CoreAudioTypes.h"
#include "platform/CoreFoundation.h"
#include "support/CACFString.h"
#include "support/CAException.h"

template <class TObject>
class HPPropertyTable {
public:
    using Row = HPPropertyRow<TObject>;

    // inClassName begins every message the table prints ("HPDevice" gives
    // "HPDevice::GetPropertyData: ..."): the class whose request operations
    // consult the table.
    constexpr HPPropertyTable(const char* inClassName, std::span<const Row> inRows)
        : mClassName(inClassName), mRows(inRows), mBase(nullptr)
    {
    }
    // A derived object's rows, chained to its base's table: inBase answers
    // the selectors no row of inRows claims, and the messages keep its class
    // name, since the same request operations print them.
    constexpr HPPropertyTable(std::span<const Row> inRows, const HPPropertyTable& inBase)
        : mClassName(inBase.mClassName), mRows(inRows), mBase(&inBase)
    {
    }

    // The row of the selector, this table's before the base's; null if none.
    const Row* Find(UInt32 inSelector) const
    {
        for (const Row& theRow : mRows) {
            if (theRow.mSelector == inSelector) {
                return &theRow;
            }
        }
        return (mBase != nullptr) ? mBase->Find(inSelector) : nullptr;
    }

    bool HasProperty(const TObject& inObject, const HPPropertyAddress& inAddress) const
    {
        const Row* theRow = Find(inAddress.mSelector);
        if (theRow == nullptr) {
            return inObject.HPPropertyObject::HasProperty(inAddress);
        }
        return (theRow->mHas == nullptr) || theRow->mHas(inObject, inAddress);
    }

    bool PropertyIsSettable(const TObject& inObject, const HPPropertyAddress& inAddress) const
    {
        const Row* theRow = FindAnswering(inAddress);
        if (theRow == nullptr) {
            return inObject.HPPropertyObject::PropertyIsSettable(inAddress);
        }
        return theRow->mSet != nullptr;
    }

    UInt32 GetPropertyDataSize(const TObject& inObject, const HPPropertyAddress& inAddress) const
    {
        const Row* theRow = FindAnswering(inAddress);
        if (theRow == nullptr) {
            return inObject.HPPropertyObject::GetPropertyDataSize(inAddress);
        }
        if (theRow->mCString != nullptr) {
            // What GetPropertyData writes into a buffer of the largest size.
            char theBuffer[kCStringBufferSize];
            UInt32 theSize = sizeof(theBuffer);
            CACFString(theRow->mCString(inObject), true).GetCString(theBuffer, theSize);
            return theSize;
        }
        return DataSize(*theRow, inObject, inAddress);
    }

    void GetPropertyData(const TObject& inObject, const HPPropertyAddress& inAddress, UInt32& ioDataSize,
                         void* outData) const
    {
        const Row* theRow = FindAnswering(inAddress);
        if (theRow == nullptr) {
            inObject.HPPropertyObject::GetPropertyData(inAddress, ioDataSize, outData);
            return;
        }
        if ((theRow->mCString == nullptr) && (ioDataSize != DataSize(*theRow, inObject, inAddress))) {
            ThrowWrongSize("GetPropertyData", theRow->mName);
        }
        if (theRow->mCheck != nullptr) {
            theRow->mCheck(inObject, inAddress, theRow->mName);
        }
        CheckDataPointer("GetPropertyData", outData, ioDataSize);
        if (theRow->mUInt32 != nullptr) {
            Row::Write(outData, theRow->mUInt32(inObject, inAddress));
        } else if (theRow->mCFString != nullptr) {
            Row::Write(outData, theRow->mCFString(inObject));
        } else if (theRow->mCString != nullptr) {
            CACFString(theRow->mCString(inObject), true).GetCString(static_cast<char*>(outData), ioDataSize);
        } else {
            theRow->mGet(inObject, inAddress, outData);
        }
    }

    void SetPropertyData(TObject& ioObject, const HPPropertyAddress& inAddress, UInt32 inDataSize,
                         const void* inData, const AudioTimeStamp* inWhen) const
    {
        const Row* theRow = FindAnswering(inAddress);
        if ((theRow == nullptr) || (theRow->mSet == nullptr)) {
            ioObject.HPPropertyObject::SetPropertyData(inAddress, inDataSize, inData, inWhen);
            return;
        }
        if (inDataSize != DataSize(*theRow, ioObject, inAddress)) {
            ThrowWrongSize("SetPropertyData", theRow->mName);
        }
        CheckDataPointer("SetPropertyData", inData, inDataSize);
        theRow->mSet(ioObject, inAddress, inData);
    }

private:
    // A name longer than this less one reports this size.
    static constexpr UInt32 kCStringBufferSize = 256;

    // The row that answers data requests for the address: null when no row
    // claims the selector or its row decides presence only.
    const Row* FindAnswering(const HPPropertyAddress& inAddress) const
    {
        const Row* theRow = Find(inAddress.mSelector);
        return ((theRow != nullptr) && theRow->HasData()) ? theRow : nullptr;
    }

    // The exact size of a row's data, for every rule but mCString.
    static UInt32 DataSize(const Row& inRow, const TObject& inObject, const HPPropertyAddress& inAddress)
    {
        if (inRow.mUInt32 != nullptr) {
            return sizeof(UInt32);
        }
        if (inRow.mCFString != nullptr) {
            return sizeof(CFStringRef);
        }
        return inRow.mSize(inObject, inAddress);
    }

    [[noreturn]] void ThrowWrongSize(const char* inOperation, const char* inName) const
    {
        char theMessage[256];
        std::snprintf(theMessage, sizeof(theMessage), "%s::%s: wrong data size for %s", mClassName, inOperation,
                      inName);
        CAThrowWithMessage(theMessage, kAudioHardwareBadPropertySizeError);
    }

    // Direct callers could hand a null buffer with a size; the host's entry
    // points refuse that before they get here.
    void CheckDataPointer(const char* inOperation, const void* inData, UInt32 inDataSize) const
    {
        if ((inData == nullptr) && (inDataSize != 0)) {
            char theMessage[256];
            std::snprintf(theMessage, sizeof(theMessage), "%s::%s: the data can't be NULL", mClassName,
                          inOperation);
            CAThrowWithMessage(theMessage, kAudioHardwareIllegalOperationError);
        }
    }

    const char* mClassName;
    std::span<const Row> mRows;
    const HPPropertyTable* mBase;
};
