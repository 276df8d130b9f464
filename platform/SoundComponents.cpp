// Sound components: a table of info handlers keyed by the refcon the layer
// gives each component it registers. A lookup copies the handler's record
// under the lock and calls it without, so a handler may call back into the
// component manager.
#include "platform/SoundComponents.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace {

struct SoundComponentRecord {
    SoundComponentInfoHandler mHandler;
    void* mHandlerData;
};

struct SoundComponentTable {
    std::mutex mMutex;
    // Keys count up from 1 and are not reused, even after a failed registration, so a refcon of 0
    // matches no record.
    long mNextKey = 1;
    std::map<long, std::shared_ptr<SoundComponentRecord>> mRecords;  // by refcon
};

SoundComponentTable& TheTable()
{
    static SoundComponentTable* theTable = new SoundComponentTable;  // never destroyed
    return *theTable;
}

}  // namespace

Component RegisterSoundComponent(const ComponentDescription* description, SoundComponentInfoHandler handler,
                                 void* handlerData)
{
    if (description == nullptr || handler == nullptr) {
        return nullptr;
    }
    SoundComponentTable& theTable = TheTable();
    long theKey;
    {
        std::lock_guard<std::mutex> theLock(theTable.mMutex);
        theKey = theTable.mNextKey++;
        // The record goes in before the component is registered, so a client that finds the
        // component at once also finds its handler. If registration fails, the record is taken out
        // again below.
        theTable.mRecords[theKey] = std::make_shared<SoundComponentRecord>(SoundComponentRecord{handler, handlerData});
    }
    Component theComponent = RegisterComponent(description, theKey);
    if (theComponent == nullptr) {
        std::lock_guard<std::mutex> theLock(theTable.mMutex);
        theTable.mRecords.erase(theKey);
    }
    return theComponent;
}

OSErr UnregisterSoundComponent(Component component)
{
    // The key must be read while the component is still registered. The record is erased only once
    // unregistering succeeds, so a refused call leaves the handler in place.
    const long theKey = GetComponentRefcon(component);
    const OSErr theResult = UnregisterComponent(component);
    if (theResult == noErr) {
        SoundComponentTable& theTable = TheTable();
        std::lock_guard<std::mutex> theLock(theTable.mMutex);
        theTable.mRecords.erase(theKey);
    }
    return theResult;
}

ComponentResult SoundComponentGetInfo(ComponentInstance instance, SoundSource sourceID, OSType selector, void* infoPtr)
{
    const long theKey = GetComponentRefcon(instance);
    // This shared reference keeps the record alive through the handler call, even if another
    // thread unregisters the component meanwhile. Such a call, already under way, still runs to
    // its end.
    std::shared_ptr<SoundComponentRecord> theRecord;
    {
        SoundComponentTable& theTable = TheTable();
        std::lock_guard<std::mutex> theLock(theTable.mMutex);
        auto theFound = theTable.mRecords.find(theKey);
        if (theFound != theTable.mRecords.end()) {
            theRecord = theFound->second;
        }
    }
    if (theRecord == nullptr) {
        return invalidComponentID;
    }
    // Checked after the lookup, so an unknown component with a null infoPtr gives
    // invalidComponentID.
    if (infoPtr == nullptr) {
        return paramErr;
    }
    return theRecord->mHandler(theRecord->mHandlerData, sourceID, selector, infoPtr);
}

OSErr SndManagerStatus(SInt16 totalLength, SMStatus* status)
{
    if (status == nullptr || totalLength < 1) {
        return paramErr;
    }
    SMStatus theStatus{};
    theStatus.smMaxCPULoad = 100;
    {
        SoundComponentTable& theTable = TheTable();
        std::lock_guard<std::mutex> theLock(theTable.mMutex);
        // Capped to the signed 16-bit field: 40000 records would report 32767.
        theStatus.smNumChannels = SInt16(std::min<size_t>(theTable.mRecords.size(), 0x7FFF));
    }
    theStatus.smCurCPULoad = 0;
    // A totalLength of 4 copies the maximum load and the channel count and leaves the caller's
    // last two bytes untouched. Larger lengths stop at the record's size.
    std::memcpy(status, &theStatus, std::min<size_t>(size_t(totalLength), sizeof(theStatus)));
    return noErr;
}
