// The properties an object answers itself, one row per selector. A row says
// everything about its property: where it exists, its size, whether it is
// settable, how its data is read and written, and the constant's name the
// size messages print. The five request operations of a device or a stream
// are this table's operations; whatever no row claims goes to the handlers
// registered on the object (HPPropertyObject). A handler (HPProperty) can
// answer from a table too: then its rows are all it answers, and they also
// give its implemented addresses.
//
// A derived object (a concrete device) declares its own rows in a table
// chained to its base's; a row of the derived table shadows a base row of
// the same selector. Rows receive the object as TObject (HPDevice, HPStream):
// they call its public operations.
//
// The order of checks in a get is the same for every row: the size (unless
// the row's data fits any buffer), then the row's own check, then the data
// pointer, and only then is anything computed or written. A set checks the
// same, in the same order.
//
// Tables are constants (constant-initialized, never built at run time);
// requests read them on whatever thread asks, without a lock.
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
    // consult the table. A handler's table (HPProperty) names its own
    // operations, "GetData" and "SetData".
    constexpr HPPropertyTable(const char* inClassName, std::span<const Row> inRows,
                              const char* inGetName = "GetPropertyData", const char* inSetName = "SetPropertyData")
        : mClassName(inClassName), mGetName(inGetName), mSetName(inSetName), mRows(inRows), mBase(nullptr)
    {
        FillSelectorFilter();
    }
    // A derived object's rows, chained to its base's table: inBase answers
    // the selectors no row of inRows claims, and the messages keep its
    // names, since the same request operations print them. Only inBase's
    // address is taken, so a chained table is a constant too.
    constexpr HPPropertyTable(std::span<const Row> inRows, const HPPropertyTable& inBase)
        : mClassName(nullptr), mGetName(nullptr), mSetName(nullptr), mRows(inRows), mBase(&inBase)
    {
        FillSelectorFilter();
    }

    // The row of the selector, this table's before the base's; null if none.
    const Row* Find(UInt32 inSelector) const
    {
        if (!MayHaveRow(inSelector)) {
            return (mBase != nullptr) ? mBase->Find(inSelector) : nullptr;
        }
        for (const Row& theRow : mRows) {
            if (theRow.mSelector == inSelector) {
                return &theRow;
            }
        }
        return (mBase != nullptr) ? mBase->Find(inSelector) : nullptr;
    }

    // The request operations of a property object (a device, a stream): a
    // selector no row answers goes on to the registered handlers.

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
        GetRowData(*theRow, inObject, inAddress, ioDataSize, outData);
    }

    void SetPropertyData(TObject& ioObject, const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData,
                         const AudioTimeStamp* inWhen) const
    {
        const Row* theRow = FindAnswering(inAddress);
        if ((theRow == nullptr) || (theRow->mSet == nullptr)) {
            ioObject.HPPropertyObject::SetPropertyData(inAddress, inDataSize, inData, inWhen);
            return;
        }
        SetRowData(*theRow, ioObject, inAddress, inDataSize, inData);
    }

    // The operations of a handler whose rows are all it answers: a selector
    // without a row is not settable, has no data and ignores a set (the
    // property object routes only the handler's own selectors to it).

    bool IsSettable(const HPPropertyAddress& inAddress) const
    {
        const Row* theRow = FindAnswering(inAddress);
        return (theRow != nullptr) && (theRow->mSet != nullptr);
    }

    UInt32 GetDataSize(const TObject& inObject, const HPPropertyAddress& inAddress) const
    {
        const Row* theRow = FindAnswering(inAddress);
        return (theRow != nullptr) ? DataSize(*theRow, inObject, inAddress) : 0;
    }

    void GetData(const TObject& inObject, const HPPropertyAddress& inAddress, UInt32& ioDataSize, void* outData) const
    {
        if (const Row* theRow = FindAnswering(inAddress)) {
            GetRowData(*theRow, inObject, inAddress, ioDataSize, outData);
        }
    }

    void SetData(TObject& ioObject, const HPPropertyAddress& inAddress, UInt32 inDataSize, const void* inData) const
    {
        const Row* theRow = FindAnswering(inAddress);
        if ((theRow != nullptr) && (theRow->mSet != nullptr)) {
            SetRowData(*theRow, ioObject, inAddress, inDataSize, inData);
        }
    }

    // A handler's implemented addresses: every selector of its rows, in row
    // order, on every channel and section.
    UInt32 GetNumberAddressesImplemented() const { return UInt32(mRows.size()); }
    void GetImplementedAddressByIndex(UInt32 inIndex, HPPropertyAddress& outAddress) const
    {
        if (inIndex < mRows.size()) {
            outAddress = HPPropertyAddress::AllChannelsAndSections(mRows[inIndex].mSelector);
        }
    }

private:
    // Most requests are for selectors no row claims (the handlers' ones), so
    // a table first asks a 256-bit filter of its selectors, one bit each,
    // set when the table is made: a clear bit skips the scan of its rows.
    static constexpr UInt32 FilterBit(UInt32 inSelector) { return (inSelector * 0x9E3779B1u) >> 24; }
    constexpr void FillSelectorFilter()
    {
        for (const Row& theRow : mRows) {
            UInt32 theBit = FilterBit(theRow.mSelector);
            mSelectorFilter[theBit / 64] |= UInt64(1) << (theBit % 64);
        }
    }
    bool MayHaveRow(UInt32 inSelector) const
    {
        UInt32 theBit = FilterBit(inSelector);
        return (mSelectorFilter[theBit / 64] & (UInt64(1) << (theBit % 64))) != 0;
    }

    // A name longer than this less one reports this size.
    static constexpr UInt32 kCStringBufferSize = 256;

    // The row that answers data requests for the address: null when no row
    // claims the selector or its row decides presence only.
    const Row* FindAnswering(const HPPropertyAddress& inAddress) const
    {
        const Row* theRow = Find(inAddress.mSelector);
        return ((theRow != nullptr) && theRow->HasData()) ? theRow : nullptr;
    }

    static UInt32 DataSize(const Row& inRow, const TObject& inObject, const HPPropertyAddress& inAddress)
    {
        if (inRow.mUInt32 != nullptr) {
            return sizeof(UInt32);
        }
        if (inRow.mCFString != nullptr) {
            return sizeof(CFStringRef);
        }
        if (inRow.mCString != nullptr) {
            // What GetData writes into a buffer of the largest size.
            char theBuffer[kCStringBufferSize];
            UInt32 theSize = sizeof(theBuffer);
            CACFString(inRow.mCString(inObject), true).GetCString(theBuffer, theSize);
            return theSize;
        }
        return inRow.mSize(inObject, inAddress);
    }

    void GetRowData(const Row& inRow, const TObject& inObject, const HPPropertyAddress& inAddress, UInt32& ioDataSize,
                    void* outData) const
    {
        if (inRow.ChecksSize() && (ioDataSize != DataSize(inRow, inObject, inAddress))) {
            ThrowWrongSize(Root().mGetName, inRow.mName);
        }
        if (inRow.mCheck != nullptr) {
            inRow.mCheck(inObject, inAddress, inRow.mName);
        }
        CheckDataPointer(Root().mGetName, outData, ioDataSize);
        if (inRow.mUInt32 != nullptr) {
            Row::Write(outData, inRow.mUInt32(inObject, inAddress));
        } else if (inRow.mCFString != nullptr) {
            Row::Write(outData, inRow.mCFString(inObject));
        } else if (inRow.mCString != nullptr) {
            CACFString(inRow.mCString(inObject), true).GetCString(static_cast<char*>(outData), ioDataSize);
        } else if (inRow.mFill != nullptr) {
            inRow.mFill(inObject, inAddress, ioDataSize, outData);
        } else {
            inRow.mGet(inObject, inAddress, outData);
        }
    }

    void SetRowData(const Row& inRow, TObject& ioObject, const HPPropertyAddress& inAddress, UInt32 inDataSize,
                    const void* inData) const
    {
        if (inDataSize != DataSize(inRow, ioObject, inAddress)) {
            ThrowWrongSize(Root().mSetName, inRow.mName);
        }
        if (inRow.mCheck != nullptr) {
            inRow.mCheck(ioObject, inAddress, inRow.mName);
        }
        CheckDataPointer(Root().mSetName, inData, inDataSize);
        inRow.mSet(ioObject, inAddress, inData);
    }

    // The table that names the messages: the first of the chain.
    const HPPropertyTable& Root() const { return (mBase != nullptr) ? mBase->Root() : *this; }

    [[noreturn]] void ThrowWrongSize(const char* inOperation, const char* inName) const
    {
        char theMessage[256];
        std::snprintf(theMessage, sizeof(theMessage), "%s::%s: wrong data size for %s", Root().mClassName, inOperation,
                      inName);
        CAThrowWithMessage(theMessage, kAudioHardwareBadPropertySizeError);
    }

    // Direct callers could hand a null buffer with a size; the host's entry
    // points refuse that before they get here.
    void CheckDataPointer(const char* inOperation, const void* inData, UInt32 inDataSize) const
    {
        if ((inData == nullptr) && (inDataSize != 0)) {
            char theMessage[256];
            std::snprintf(theMessage, sizeof(theMessage), "%s::%s: the data can't be NULL", Root().mClassName,
                          inOperation);
            CAThrowWithMessage(theMessage, kAudioHardwareIllegalOperationError);
        }
    }

    const char* mClassName;
    const char* mGetName;
    const char* mSetName;
    std::span<const Row> mRows;
    const HPPropertyTable* mBase;
    UInt64 mSelectorFilter[4] = {};
};
