// The real bundle, loaded the way a host loads it: its factory, its interface
// table's IUnknown entries, its release to zero and its unloading; and its
// exported symbols.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "platform/AudioHardware.h"
#include "platform/AudioHardwareHost.h"
#include "tests/support/OutputCapture.h"
#include "unit/SimulatedUnit.h"

namespace {

CFUUIDRef PlugInType() { return kAudioHardwarePlugInTypeID; }

// The bundle opened directly, for what the host layer does not expose: the
// factory called with other types.
class Bundle {
public:
    // RTLD_NOW resolves every function reference at once, so a bundle with an unresolved one fails
    // to open here and not in the middle of a test. A failed open leaves mLibrary null, which the
    // tests assert on first.
    Bundle() : mLibrary(dlopen(KESTRO_BUNDLE_PATH, RTLD_NOW | RTLD_LOCAL)) {}
    // Any plug-in made by the factory must have been released before this point, because its code
    // lives in the library being closed.
    ~Bundle()
    {
        if (mLibrary != nullptr) {
            dlclose(mLibrary);
        }
    }
    // Call it only with an open library. A null handle does not make dlsym fail cleanly on every
    // platform; with glibc it searches the symbols of the whole process.
    CFPlugInFactoryFunction Factory() const
    {
        return reinterpret_cast<CFPlugInFactoryFunction>(dlsym(mLibrary, "NewPlugIn"));
    }
    void* mLibrary;
};

// The driver opens the muxer component in Initialize: a unit is registered
// for the host's loads, but not plugged in, so that nothing is published.
class RegisteredUnit {
public:
    // The unit is removed before its component is registered, so there is no moment at which a
    // driver could find it plugged in. The object must outlive the load that uses it.
    RegisteredUnit()
    {
        mUnit.RemoveUnit();
        mUnit.RegisterUnitComponent();
    }
    Kestro::Unit::SimulatedUnit mUnit;
};

TEST(BundleLoad, TheFactoryRefusesEveryOtherTypeAndCreatesNothing)
{
    Bundle bundle;
    ASSERT_NE(bundle.mLibrary, nullptr) << dlerror();
    CFPlugInFactoryFunction factory = bundle.Factory();
    ASSERT_NE(factory, nullptr);
    // The first entry is a near miss: it identifies the interface that QueryInterface hands out,
    // not the type the factory makes.
    CFUUIDRef others[] = {kAudioHardwarePlugInInterfaceID, IUnknownUUID,
                          CFUUIDGetConstantUUIDWithBytes(nullptr, 0xF8, 0xBB, 0x1C, 0x28, 0xBA, 0xE8, 0x11, 0xD6, 0x9C,
                                                         0x31, 0x00, 0x03, 0x93, 0x15, 0xCD, 0x47)};
    for (CFUUIDRef other : others) {
        EXPECT_EQ(factory(nullptr, other), nullptr);
    }
    EXPECT_EQ(factory(nullptr, nullptr), nullptr);
    // A null return alone would not reveal an instance that was created and then forgotten. The
    // instance count does.
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(PlugInType()), 0);
}

TEST(BundleLoad, TheFactoryCreatesOnePlugInWithOneCount)
{
    Bundle bundle;
    ASSERT_NE(bundle.mLibrary, nullptr) << dlerror();
    AudioHardwarePlugInRef plugIn = static_cast<AudioHardwarePlugInRef>(bundle.Factory()(nullptr, PlugInType()));
    ASSERT_NE(plugIn, nullptr);
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(PlugInType()), 1);
    EXPECT_EQ((*plugIn)->_reserved, nullptr);
    // Release returns the count that remains, so 0 proves that the factory handed out exactly one.
    EXPECT_EQ((*plugIn)->Release(plugIn), 0u);
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(PlugInType()), 0);
}

TEST(BundleLoad, TheHostLoadsQueriesReleasesToZeroAndUnloads)
{
    RegisteredUnit unit;
    // Starts at a value that is not success, so the 0 below must have been written by the load.
    OSStatus status = -1;
    AudioHardwarePlugInRef plugIn = AudioHardwareHostLoadPlugIn(KESTRO_BUNDLE_PATH, &status);
    ASSERT_NE(plugIn, nullptr);
    EXPECT_EQ(status, 0) << "Initialize";
    EXPECT_EQ(AudioHardwareHostGetPlugIn(), plugIn);
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(PlugInType()), 1);

    // The host holds one count; each successful query adds one and hands out
    // the same reference.
    void* result = nullptr;
    // The counts run from the host's 1 to 2 with this query, 3 with the next and 4 with AddRef,
    // whose return value confirms them all. The Release after it returns to 3.
    ASSERT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(kAudioHardwarePlugInInterfaceID), &result), S_OK);
    EXPECT_EQ(result, plugIn);
    ASSERT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(IUnknownUUID), &result), S_OK);
    EXPECT_EQ(result, plugIn);
    EXPECT_EQ((*plugIn)->AddRef(plugIn), 4u);
    EXPECT_EQ((*plugIn)->Release(plugIn), 3u);

    CFUUIDRef refused[] = {
        PlugInType(), CFUUIDGetConstantUUIDWithBytes(nullptr, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)};
    for (CFUUIDRef other : refused) {
        // Points somewhere valid before each call, so a null afterwards shows that the refused
        // query cleared it.
        result = &status;
        EXPECT_EQ((*plugIn)->QueryInterface(plugIn, CFUUIDGetUUIDBytes(other), &result), HRESULT(0x80000004u));
        EXPECT_EQ(result, nullptr);
    }
    // Gives back the two counts of the successful queries. Going from 3 to 2 also shows that the
    // refused queries added none. The host's own count remains for the unload to drop.
    EXPECT_EQ((*plugIn)->Release(plugIn), 2u);
    EXPECT_EQ((*plugIn)->Release(plugIn), 1u);

    EXPECT_EQ(AudioHardwareHostUnloadPlugIn(), 0);
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(PlugInType()), 0);
    EXPECT_EQ(AudioHardwareHostGetPlugIn(), nullptr);
    EXPECT_EQ(AudioHardwareHostUnloadPlugIn(), kAudioHardwareIllegalOperationError) << "nothing loaded";
}

TEST(BundleLoad, TheBundleCanBeLoadedAgainAfterUnloading)
{
    RegisteredUnit unit;
    // The second round would fail if the first left an instance, a loaded plug-in or a
    // registration behind.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        OSStatus status = -1;
        ASSERT_NE(AudioHardwareHostLoadPlugIn(KESTRO_BUNDLE_PATH, &status), nullptr);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(AudioHardwareHostUnloadPlugIn(), 0);
        EXPECT_EQ(CFPlugInGetInstanceCountForFactory(PlugInType()), 0);
    }
}

TEST(BundleLoad, ASecondLoadIsRefusedWhileOneIsLoaded)
{
    RegisteredUnit unit;
    OSStatus status = -1;
    AudioHardwarePlugInRef plugIn = AudioHardwareHostLoadPlugIn(KESTRO_BUNDLE_PATH, &status);
    ASSERT_NE(plugIn, nullptr);
    TestSupport::CaptureStderr();
    EXPECT_EQ(AudioHardwareHostLoadPlugIn(KESTRO_BUNDLE_PATH, &status), nullptr);
    EXPECT_NE(TestSupport::GetCapturedStderr(), "");
    // The refused load reports through the status as well as the null result. The first plug-in
    // must stay the current one, and no second instance may remain.
    EXPECT_EQ(status, kAudioHardwareIllegalOperationError);
    EXPECT_EQ(AudioHardwareHostGetPlugIn(), plugIn);
    EXPECT_EQ(CFPlugInGetInstanceCountForFactory(PlugInType()), 1);
    EXPECT_EQ(AudioHardwareHostUnloadPlugIn(), 0);
}

TEST(BundleLoad, NewPlugInIsTheOnlySymbolTheBundleExports)
{
    // -D lists the dynamic symbols, the ones a host can look up, and --defined-only leaves out
    // those the bundle merely imports. The quotes keep a path with spaces in one piece.
    std::string command = std::string("nm -D --defined-only '") + KESTRO_BUNDLE_PATH + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 512> line{};
    // A line longer than the buffer arrives in pieces, which are joined again in output. It is
    // split into lines only afterwards.
    while (fgets(line.data(), int(line.size()), pipe) != nullptr) {
        output += line.data();
    }
    // A failed nm would otherwise look like a bundle with no symbols at all.
    ASSERT_EQ(pclose(pipe), 0) << command;

    // Symbols the linker adds to every shared object are not ours.
    const std::set<std::string> linkerSymbols = {"_init", "_fini", "_edata", "_end", "__bss_start"};
    std::set<std::string> ours;
    std::istringstream lines(output);
    std::string text;
    while (std::getline(lines, text)) {
        std::istringstream fields(text);
        std::string field, name;
        // A line such as "0000000000001139 T NewPlugIn" has three fields. Each one overwrites the
        // last, which leaves "NewPlugIn".
        while (fields >> field) {
            name = field;  // the name is the last field
        }
        if (!name.empty() && linkerSymbols.count(name) == 0) {
            ours.insert(name);
        }
    }
    // Comparing whole sets fails both for an extra export and for a missing factory.
    EXPECT_EQ(ours, std::set<std::string>{"NewPlugIn"}) << output;
}

}  // namespace
