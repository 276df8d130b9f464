/*
 * Keeps an ordered map from item ID to name and translates between IDs, positions and names.
 * Positions are not stored but counted along the map, so adding an item with a lower ID shifts
 * those after it. Selection by index is turned into selection by ID, which leaves a concrete
 * control just the ID forms to override.
 */
#include "framework/controls/HPSelectorControl.h"

#include <iterator>

#include "platform/AudioHardware.h"
#include "support/CAException.h"

HPSelectorControl::HPSelectorControl(UInt32 inClassID, UInt32 inChannel, UInt8 inSection, HPControlOwner* inOwner)
    : HPControl(kSelectorControlBaseClassID, inClassID, inChannel, inSection, inOwner)
{
}

HPSelectorControl::~HPSelectorControl()
{
    for (auto& item : mSelectorMap) {
        // A name may be null, and CFRelease must not be given null.
        if (item.second != nullptr) {
            CFRelease(item.second);
        }
    }
}

UInt32 HPSelectorControl::GetNumberItems() const { return static_cast<UInt32>(mSelectorMap.size()); }

UInt32 HPSelectorControl::GetCurrentItemID() const { return 0; }

// Throws when the current ID is not in the map, as with the base's ID 0 unless an item has that
// ID.
UInt32 HPSelectorControl::GetCurrentItemIndex() const { return GetItemIndexForID(GetCurrentItemID()); }

void HPSelectorControl::SetCurrentItemByID(UInt32 /*inItemID*/) {}

void HPSelectorControl::SetCurrentItemByIndex(UInt32 inItemIndex)
{
    SetCurrentItemByID(GetItemIDForIndex(inItemIndex));
}

UInt32 HPSelectorControl::GetItemIDForIndex(UInt32 inItemIndex) const
{
    // Must come before std::next, since stepping past the map's end is undefined.
    if (inItemIndex >= GetNumberItems()) {
        CAThrowWithMessage("HPSelectorControl::GetItemIDForIndex: index out of range",
                           kAudioHardwareIllegalOperationError);
    }
    // With IDs 5, 9 and 20, index 1 gives 9 and index 3 has already thrown.
    return std::next(mSelectorMap.begin(), inItemIndex)->first;
}

UInt32 HPSelectorControl::GetItemIndexForID(UInt32 inItemID) const
{
    // Counts in map order, the inverse of GetItemIDForIndex: with IDs 5, 9 and 20, ID 20 gives 2
    // and ID 7 throws.
    UInt32 index = 0;
    for (const auto& item : mSelectorMap) {
        if (item.first == inItemID) {
            return index;
        }
        ++index;
    }
    CAThrowWithMessage("HPSelectorControl::GetItemIndexForID: ID not in selector map",
                       kAudioHardwareIllegalOperationError);
}

CFStringRef HPSelectorControl::CopyItemNameByID(UInt32 inItemID) const
{
    auto found = mSelectorMap.find(inItemID);
    if (found == mSelectorMap.end()) {
        CAThrowWithMessage("HPSelectorControl::CopyItemNameByID: ID not in selector map",
                           kAudioHardwareIllegalOperationError);
    }
    // An item with a null name returns null rather than throwing, so a caller must check before
    // releasing.
    if (found->second != nullptr) {
        CFRetain(found->second);
    }
    return found->second;
}

CFStringRef HPSelectorControl::CopyItemNameByIndex(UInt32 inItemIndex) const
{
    if (inItemIndex >= GetNumberItems()) {
        CAThrowWithMessage("HPSelectorControl::CopyItemNameByIndex: index out of range",
                           kAudioHardwareIllegalOperationError);
    }
    CFStringRef name = std::next(mSelectorMap.begin(), inItemIndex)->second;
    if (name != nullptr) {
        CFRetain(name);
    }
    return name;
}
