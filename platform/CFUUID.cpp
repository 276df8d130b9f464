// Foundation UUIDs. Constant UUIDs are interned: the same bytes give the same
// object, which is never freed.
#include "platform/CFUUIDObject.h"

#include <array>
#include <cstring>
#include <map>
#include <mutex>

namespace {

typedef std::array<UInt8, 16> UUIDKey;

// The mutex guards the map. An entry is never removed, so a pointer handed out stays valid after
// the lock is released.
struct ConstantUUIDTable {
    std::mutex mutex;
    std::map<UUIDKey, CFUUIDObject*> uuids;
};

ConstantUUIDTable& ConstantUUIDs()
{
    // The language runs this initialiser once, even when several threads make the first call
    // together.
    static ConstantUUIDTable* table = new ConstantUUIDTable;  // never destroyed
    return *table;
}

CFUUIDBytes MakeBytes(UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5, UInt8 b6, UInt8 b7, UInt8 b8,
                      UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14, UInt8 b15)
{
    return CFUUIDBytes{b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15};
}

}  // namespace

CFUUIDRef CFUUIDGetConstantUUIDWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5,
                                         UInt8 b6, UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12,
                                         UInt8 b13, UInt8 b14, UInt8 b15)
{
    const CFUUIDBytes bytes = MakeBytes(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15);
    UUIDKey key;
    // Copying the struct whole works because it is sixteen one-byte fields with no padding, the
    // same size as the key.
    std::memcpy(key.data(), &bytes, key.size());
    ConstantUUIDTable& table = ConstantUUIDs();
    // The lock spans both lookup and insertion; otherwise two threads asking for the same new
    // bytes could each create an object, and one UUID would have two addresses.
    std::lock_guard<std::mutex> lock(table.mutex);
    auto found = table.uuids.find(key);
    if (found != table.uuids.end()) {
        return found->second;
    }
    // Passing true makes the object immortal. The table keeps giving out this pointer, so a
    // caller's release must not free it.
    auto uuid = new CFUUIDObject(bytes, true);
    table.uuids.emplace(key, uuid);
    return uuid;
}

CFUUIDRef CFUUIDCreateWithBytes(CFAllocatorRef, UInt8 b0, UInt8 b1, UInt8 b2, UInt8 b3, UInt8 b4, UInt8 b5, UInt8 b6,
                                UInt8 b7, UInt8 b8, UInt8 b9, UInt8 b10, UInt8 b11, UInt8 b12, UInt8 b13, UInt8 b14,
                                UInt8 b15)
{
    // Makes a new object on each call without consulting the table, so equal bytes here do not
    // mean equal pointers.
    return new CFUUIDObject(MakeBytes(b0, b1, b2, b3, b4, b5, b6, b7, b8, b9, b10, b11, b12, b13, b14, b15));
}

CFUUIDRef CFUUIDCreateFromUUIDBytes(CFAllocatorRef, CFUUIDBytes bytes) { return new CFUUIDObject(bytes); }

// A null or non-UUID reference gives sixteen zero bytes.
CFUUIDBytes CFUUIDGetUUIDBytes(CFUUIDRef uuid)
{
    const CFUUIDObject* object = CFObjectCast<CFUUIDObject>(uuid);
    return object != nullptr ? object->mBytes : CFUUIDBytes{};
}
