// The component manager: a registry of components in registration order and
// of their open instances. One lock guards it; the providers' hooks run
// without it. Every reference passed in is checked against the registry
// before use, so a stale or foreign pointer gets a status, not a crash.
#include "platform/ComponentInstanceRecord.h"
#include "platform/ComponentRecord.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <vector>

namespace {

// Both maps are keyed by the object's own address, so a reference from a caller is only compared,
// not dereferenced, until it is found. Each record in registered is also in components; an
// unregistered one stays in components alone until its last instance closes.
struct Registry {
    std::mutex mutex;
    std::vector<ComponentRecord*> registered;            // in registration order
    std::map<const void*, ComponentRecord*> components;  // registered, or unregistered with open instances
    std::map<const void*, ComponentInstanceRecord*> instances;
};

Registry& TheRegistry()
{
    static Registry* registry = new Registry;  // never destroyed: components may close at exit
    return *registry;
}

// The Locked suffix means the caller already holds registry.mutex. The record found may be freed
// once the lock is released, unless an open instance still counts on it.
ComponentRecord* FindComponentLocked(Registry& registry, const void* reference)
{
    auto found = registry.components.find(reference);
    return found != registry.components.end() ? found->second : nullptr;
}

ComponentInstanceRecord* FindInstanceLocked(Registry& registry, const void* reference)
{
    auto found = registry.instances.find(reference);
    return found != registry.instances.end() ? found->second : nullptr;
}

// The component an instance reference stands for: the instance's own, or the
// reference itself when a component was passed in its place.
ComponentRecord* ResolveLocked(Registry& registry, const void* reference)
{
    if (ComponentInstanceRecord* instance = FindInstanceLocked(registry, reference)) {
        return instance->mComponent;
    }
    return FindComponentLocked(registry, reference);
}

// Runs after both changes that can make a record unused: unregistering and closing. With two
// instances open, unregistering frees nothing, the first close leaves the count at 1, and the
// second brings it to 0 and deletes the record. Callers must not touch the component afterwards.
void FreeIfUnusedLocked(Registry& registry, ComponentRecord* component)
{
    if (!component->mRegistered && component->mOpenInstances == 0) {
        registry.components.erase(component);
        delete component;
    }
}

// Only flag bits in the looking mask are compared. Registered flags 0x5 match looking flags 0x4
// under mask 0x4, since both sides reduce to 0x4; under mask 0x1 they would not, as 0x1 differs
// from 0. A zero mask accepts all flags.
bool Matches(const ComponentDescription& registered, const ComponentDescription& looking)
{
    return (looking.componentType == 0 || looking.componentType == registered.componentType) &&
           (looking.componentSubType == 0 || looking.componentSubType == registered.componentSubType) &&
           (looking.componentManufacturer == 0 || looking.componentManufacturer == registered.componentManufacturer) &&
           ((registered.componentFlags & looking.componentFlagsMask) ==
            (looking.componentFlags & looking.componentFlagsMask));
}

}  // namespace

Component RegisterComponent(const ComponentDescription* description, long refcon, ComponentOpenHook openHook,
                            ComponentCloseHook closeHook, void* hookData)
{
    if (description == nullptr) {
        return nullptr;
    }
    // The description is copied, so the caller's struct need not outlive the call. The members not
    // listed keep their defaults: registered, with no open instances.
    auto component = new ComponentRecord{*description, refcon, openHook, closeHook, hookData};
    component->mDescription.componentFlagsMask = 0;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.registered.push_back(component);
    registry.components[component] = component;
    return component;
}

OSErr UnregisterComponent(Component component)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    ComponentRecord* record = FindComponentLocked(registry, component);
    // A record with open instances is still found after it was unregistered, so the flag must be
    // tested too. It also ensures that the find below succeeds; erasing the end iterator would be
    // undefined.
    if (record == nullptr || !record->mRegistered) {
        return invalidComponentID;
    }
    record->mRegistered = false;
    registry.registered.erase(std::find(registry.registered.begin(), registry.registered.end(), record));
    FreeIfUnusedLocked(registry, record);
    return noErr;
}

long CountComponentInstances(Component component)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    ComponentRecord* record = FindComponentLocked(registry, component);
    // An unregistered component still reports its count here while instances remain open.
    return record != nullptr ? record->mOpenInstances : 0;
}

Component FindNextComponent(Component previous, ComponentDescription* looking)
{
    const ComponentDescription anything{};
    const ComponentDescription& wanted = (looking != nullptr) ? *looking : anything;
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto next = registry.registered.begin();
    if (previous != nullptr) {
        // The search compares pointers only, so a stale previous is harmless to look up but ends
        // the walk. A caller that unregisters components while walking must fetch the next one
        // first.
        next = std::find(registry.registered.begin(), registry.registered.end(), previous);
        if (next == registry.registered.end()) {
            return nullptr;
        }
        ++next;
    }
    for (; next != registry.registered.end(); ++next) {
        if (Matches((*next)->mDescription, wanted)) {
            return *next;
        }
    }
    return nullptr;
}

ComponentInstance OpenComponent(Component component)
{
    Registry& registry = TheRegistry();
    ComponentInstanceRecord* instance;
    ComponentOpenHook hook;
    void* hookData;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        ComponentRecord* record = FindComponentLocked(registry, component);
        if (record == nullptr || !record->mRegistered) {
            return nullptr;
        }
        instance = new ComponentInstanceRecord(record);
        // Counting the instance before the lock is released keeps the record alive during the
        // hook, even if another thread unregisters the component meanwhile.
        ++record->mOpenInstances;
        registry.instances[instance] = instance;
        // The hook and its data are copied out so that the record need not be read after the lock
        // is released.
        hook = record->mOpenHook;
        hookData = record->mHookData;
    }
    // The mutex is not recursive, so calling the hook under it would deadlock as soon as the hook
    // called the manager. The instance is already in the map, so the hook can use it.
    if (hook != nullptr) {
        hook(component, instance, hookData);
    }
    return instance;
}

OSErr CloseComponent(ComponentInstance instance)
{
    Registry& registry = TheRegistry();
    ComponentRecord* record;
    {
        std::lock_guard<std::mutex> lock(registry.mutex);
        ComponentInstanceRecord* found = FindInstanceLocked(registry, instance);
        if (found == nullptr) {
            return invalidComponentID;
        }
        // Erasing under the lock lets just one of two competing closers go on; the other gets
        // invalidComponentID. During the close hook the instance is therefore unknown to the
        // manager, yet still included in its component's open count.
        registry.instances.erase(found);
        record = found->mComponent;
    }
    // The record stays alive until its open count drops below.
    if (record->mCloseHook != nullptr) {
        record->mCloseHook(record, instance, record->mHookData);
    }
    std::lock_guard<std::mutex> lock(registry.mutex);
    // The count drops only after the hook has returned, because the hook is passed the record. The
    // instance's memory is also kept until then, so its address cannot be reused for a new
    // instance while the hook runs.
    --record->mOpenInstances;
    FreeIfUnusedLocked(registry, record);
    delete instance;
    return noErr;
}

long GetComponentRefcon(ComponentInstance instance)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Instances hold no refcon of their own, so a value set through one instance is seen through
    // all instances of that component.
    ComponentRecord* record = ResolveLocked(registry, instance);
    return record != nullptr ? record->mRefcon : 0;
}

void SetComponentRefcon(ComponentInstance instance, long refcon)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    if (ComponentRecord* record = ResolveLocked(registry, instance)) {
        record->mRefcon = refcon;
    }
}

long GetComponentRefcon(Component component)
{
    // The cast selects the other overload; without it this function would call itself. The pointer
    // serves only as a lookup key there, and is not read as an instance.
    return GetComponentRefcon(reinterpret_cast<ComponentInstance>(component));
}

void SetComponentRefcon(Component component, long refcon)
{
    SetComponentRefcon(reinterpret_cast<ComponentInstance>(component), refcon);
}
